// The chat view's device list: filter, order and the preview line of each row.
import { isImageFile, isVideoFile } from '@/utils/file'
import { mimeTypeFromName } from '@/utils/mime'
import type { ChatMessage } from '@/components/chat/chatMessage'
import type { TranslationKey } from '@/i18n/keys'

export interface ChatDevice {
  id: string
  name?: string
  remark?: string
  boundAt?: Date | number
}

export interface DeviceOrder<T> {
  pinned: ReadonlySet<string>
  lastMessageTime(id: string): number
  displayName(device: T): string
}

const boundTime = (device: ChatDevice) => (device.boundAt instanceof Date ? device.boundAt.getTime() : (device.boundAt ?? 0))

export function filterDevices<T extends ChatDevice>(devices: readonly T[], filter: string, displayName: (device: T) => string): T[] {
  const needle = filter.trim().toLowerCase()
  if (!needle) return [...devices]
  return devices.filter((device) =>
    [displayName(device), device.name ?? ''].some((name) => name.toLowerCase().includes(needle)),
  )
}

export function sortDevices<T extends ChatDevice>(devices: readonly T[], order: DeviceOrder<T>): T[] {
  return [...devices].sort((a, b) => {
    const pinned = Number(order.pinned.has(b.id)) - Number(order.pinned.has(a.id))
    if (pinned) return pinned
    const last = order.lastMessageTime(b.id) - order.lastMessageTime(a.id)
    if (last) return last
    const bound = boundTime(b) - boundTime(a)
    if (bound) return bound
    return order.displayName(a).localeCompare(order.displayName(b))
  })
}

// The preview of a device's last message: a key to translate and plain text after it.
export function messagePreview(message: ChatMessage | undefined): { key?: TranslationKey; text: string } {
  if (!message) return { key: '暂无消息', text: '' }
  if (message.type === 'text') {
    const chars = [...message.content]
    return { text: chars.length > 20 ? `${chars.slice(0, 20).join('')}...` : message.content }
  }
  const mime = message.mimeType || mimeTypeFromName(message.content)
  if (isImageFile(mime, message.content)) return { key: '[图片]', text: '' }
  if (isVideoFile(mime, message.content)) return { key: '[视频]', text: '' }
  return { key: '[文件]', text: ` ${message.content}` }
}

export function lastMessageFailed(message: ChatMessage | undefined): boolean {
  return message?.direction === 'send' && (message.sendStatus === 'failed' || message.transferStatus === 'failed')
}

// Pinned ids as stored in db:kv; unreadable text gives none.
export function parsePinned(text: unknown): Set<string> {
  if (typeof text !== 'string') return new Set()
  try {
    const parsed: unknown = JSON.parse(text)
    return new Set(Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [])
  } catch {
    return new Set()
  }
}

export function sidebarWidth(stored: string | null): number {
  const width = Number(stored)
  return stored !== null && width >= 200 && width <= 450 ? width : 280
}
