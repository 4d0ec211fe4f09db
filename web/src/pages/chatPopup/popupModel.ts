// The chat pop-up's own list of one device's messages, kept in step with window "main" through the
// forwarded sync events.
import { normalizeMessage, type ChatMessage } from '@/components/chat/chatMessage'

export interface PopupState {
  deviceId: string
  messages: ChatMessage[]
}

interface SyncPayload {
  deviceId?: unknown
  message?: unknown
  messageId?: unknown
  updates?: unknown
}

// Applies one sync event; answers whether a message was appended (the caller then scrolls down).
export function applySync(state: PopupState, event: string, payload: unknown): boolean {
  const data = (payload ?? {}) as SyncPayload
  if (!state.deviceId || data.deviceId !== state.deviceId) return false
  if (event === 'chat-popup-new-message-sync') {
    const message = normalizeMessage(data.message)
    if (!message.id || state.messages.some((item) => item.id === message.id)) return false
    state.messages = [...state.messages, message]
    return true
  }
  if (event === 'chat-popup-update-message-sync') {
    const updates = data.updates && typeof data.updates === 'object' ? (data.updates as Partial<ChatMessage>) : {}
    state.messages = state.messages.map((item) => (item.id === data.messageId ? { ...item, ...updates } : item))
  } else if (event === 'chat-popup-delete-message-sync') {
    state.messages = state.messages.filter((item) => item.id !== data.messageId)
  }
  return false
}
