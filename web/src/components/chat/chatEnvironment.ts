// What the chat area needs of the window it runs in. Window "main" gives one built on its stores,
// the chat pop-up one that hands changes to window "main"; the area never asks which it is.
import { inject, type InjectionKey } from 'vue'
import type { ChatMessage } from './chatMessage'

export interface ChatEnvironment {
  getDraft(deviceId: string): string
  setDraft(deviceId: string, text: string): void
  peerAddress(deviceId: string): { ip: string; port: number } | undefined
  // Takes a recalled or deleted message out, deleting its file when asked.
  removeMessage(message: ChatMessage, deleteFile: boolean, how: 'recall' | 'delete'): Promise<void> | void
  markTransferCancelled(message: ChatMessage): void
  isFavorite(message: ChatMessage): boolean
  // Removes the favorite made from the message, or offers to make one.
  toggleFavorite(message: ChatMessage): void
  deletePermanently(): boolean
  storagePath(): string
}

const drafts = new Map<string, string>()

export const standaloneEnvironment: ChatEnvironment = {
  getDraft: (deviceId) => drafts.get(deviceId) ?? '',
  setDraft: (deviceId, text) => (text ? drafts.set(deviceId, text) : drafts.delete(deviceId)),
  peerAddress: () => undefined,
  removeMessage: () => {},
  markTransferCancelled: () => {},
  isFavorite: () => false,
  toggleFavorite: () => {},
  deletePermanently: () => false,
  storagePath: () => '',
}

export const chatEnvironmentKey: InjectionKey<ChatEnvironment> = Symbol('chat-environment')

export function useChatEnvironment(): ChatEnvironment {
  return inject(chatEnvironmentKey, standaloneEnvironment)
}
