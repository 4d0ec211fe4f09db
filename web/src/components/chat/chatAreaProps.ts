// What the chat area and its panel are given (one device and its conversation) and what both tell
// their owner.
import type { ChatMessage } from './chatMessage'
import type { CountdownMap } from './countdown'

export interface ChatAreaProps {
  deviceId: string
  deviceName: string
  deviceType?: string
  devicePlatform?: string
  deviceStatus: string
  messages: readonly ChatMessage[]
  hideHeader?: boolean
  isPopup?: boolean
  countdownMap?: CountdownMap
  hideFavorite?: boolean
}

export const chatAreaDefaults = {
  deviceType: '',
  devicePlatform: '',
  hideHeader: false,
  isPopup: false,
  countdownMap: (): CountdownMap => new Map(),
  hideFavorite: false,
}

export interface ChatAreaEmits {
  'send-text': [text: string, autoDestruct: boolean, seconds: number]
  'send-files': [paths: string[]]
  resend: [message: ChatMessage]
  'open-device-details': []
}
