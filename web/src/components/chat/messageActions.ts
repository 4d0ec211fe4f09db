// The message context menu's choices and what recall and delete ask before they act.
import type { TranslationKey } from '@/i18n/keys'
import type { ChatMessage } from './chatMessage'

export type MenuChoice = 'copy' | 'reveal' | 'favorite' | 'unfavorite' | 'recall' | 'delete'

export interface MenuContext {
  deviceOnline: boolean
  hideFavorite: boolean
  isFavorite: boolean
}

export const menuLabels: Record<MenuChoice, TranslationKey> = {
  copy: '复制',
  reveal: '在文件夹中显示',
  favorite: '收藏',
  unfavorite: '取消收藏',
  recall: '撤回',
  delete: '删除',
}

export function canRecall(message: ChatMessage, deviceOnline: boolean): boolean {
  return (
    message.direction === 'send' && deviceOnline && message.sendStatus !== 'failed' && message.transferStatus !== 'failed'
  )
}

export function menuChoices(message: ChatMessage, context: MenuContext): MenuChoice[] {
  const choices: MenuChoice[] = ['copy']
  if (message.type === 'file' && message.filePath) choices.push('reveal')
  if (!context.hideFavorite) choices.push(context.isFavorite ? 'unfavorite' : 'favorite')
  if (canRecall(message, context.deviceOnline)) choices.push('recall')
  choices.push('delete')
  return choices
}

export interface ConfirmAsk {
  text: TranslationKey
  title: TranslationKey
  button: TranslationKey
  checkbox?: { text: TranslationKey; checked: boolean }
}

export function recallAsk(message: ChatMessage): ConfirmAsk {
  return {
    text: '撤回后对方也将无法查看此消息',
    title: '撤回消息',
    button: '撤回',
    checkbox: message.type === 'file' ? { text: '同时删除本地文件，此操作不可撤销', checked: false } : undefined,
  }
}

// A deletion is permanent for a self-destructing message or with the user setting.
export function deleteAsk(message: ChatMessage, deletePermanently: boolean): ConfirmAsk {
  const permanent = message.autoDestruct === true || deletePermanently
  let checkbox: ConfirmAsk['checkbox']
  if (message.type === 'file' && message.direction === 'send') {
    checkbox = { text: permanent ? '同时删除本地文件，此操作不可撤销' : '同时删除本地文件', checked: false }
  } else if (message.type === 'file') {
    checkbox = { text: permanent ? '同时删除已下载的文件，此操作不可撤销' : '同时删除已下载的文件', checked: true }
  }
  return { text: '确定要删除这条消息吗？', title: '删除消息', button: '删除', checkbox }
}

// What recall needs of the window it runs in.
export interface RecallEnvironment {
  // Resolves with the box state when confirmed, rejects when declined.
  confirm(ask: ConfirmAsk): Promise<boolean>
  // The peer's address when the device is bound.
  peerAddress(deviceId: string): { ip: string; port: number } | undefined
  invoke(channel: string, ...args: unknown[]): Promise<unknown>
  // Takes the message out here (window "main": the store; a pop-up: its list and window "main").
  remove(message: ChatMessage, deleteFile: boolean): Promise<void> | void
  tip(text: string): void
  now(): number
}

// Recalls a sent message: tells the peer (its answer is not examined) and removes it here.
export async function recallMessage(message: ChatMessage, env: RecallEnvironment): Promise<boolean> {
  if (message.direction !== 'send') return false
  const ask = recallAsk(message)
  let deleteFile: boolean
  try {
    deleteFile = (await env.confirm(ask)) === true && ask.checkbox !== undefined
  } catch {
    return false
  }
  const peer = env.peerAddress(message.deviceId)
  if (peer) {
    try {
      await env.invoke('send-chat-message', {
        targetIP: peer.ip,
        targetPort: peer.port,
        message: { id: message.id, type: 'recall', content: '', timestamp: env.now() },
      })
    } catch (error) {
      console.error('[Chat] Recall notification failed:', error)
    }
  }
  await env.remove(message, deleteFile)
  env.tip('已撤回')
  return true
}
