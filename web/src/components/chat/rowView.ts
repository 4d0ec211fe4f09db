// What a block of the chat list asks the panel about each of its messages, and hands it back.
import type { LinkMeta } from '@/utils/links'
import type { ChatMessage } from './chatMessage'
import type { Size } from './chatList'

type Act = (message: ChatMessage) => void

export interface RowView {
  secondsLeft(message: ChatMessage): number | undefined
  expanded(message: ChatMessage): boolean
  linkCard(message: ChatMessage): LinkMeta | undefined
  missing(message: ChatMessage): boolean
  imageFailed(message: ChatMessage): boolean
  imageSize(message: ChatMessage): Size | undefined
  openMenu(event: MouseEvent, message: ChatMessage): void
  expand: Act
  openLink(url: string): void
  openLinkCard(url: string): void
  openViewer: Act
  learnSize(message: ChatMessage, size: Size): void
  imageError: Act
  toggleTransfer: Act
  cancelTransfer: Act
  showFile: Act
  copy: Act
  resend: Act
  videoMissing: Act
}
