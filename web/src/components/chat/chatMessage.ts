// The message object of a chat as the chat area draws it, and the reduced copies that go to the
// chat pop-up and chat search windows.
import type { ChatMessage } from '@/stores/chat'

export type { ChatMessage, SendStatus, TransferStatus } from '@/stores/chat'

// A new id: the prefix, the time in milliseconds, "-" and 6 random base-36 characters.
export function makeChatId(prefix: 'msg-' | 'msg-file-' | 'chat-transfer-', now = Date.now(), random = Math.random): string {
  let tail = ''
  while (tail.length < 6) tail += Math.floor(random() * 36).toString(36)
  return `${prefix}${now}-${tail}`
}

const shared = ['id', 'type', 'content', 'direction', 'fileSize', 'mimeType', 'filePath', 'imageWidth', 'imageHeight'] as const
// The pop-up shows the same transfer and self-destruct states as the main window, so its copies
// keep the transfer id and the self-destruct fields too.
const popupOnly = [
  'transferId',
  'transferStatus',
  'transferProgress',
  'transferSpeed',
  'transferredBytes',
  'sendStatus',
  'error',
  'autoDestruct',
  'autoDestructSeconds',
  'autoDestructAt',
] as const

function pick(message: ChatMessage, keys: readonly (keyof ChatMessage)[]): Record<string, unknown> {
  const copy: Record<string, unknown> = { timestamp: message.timestamp.getTime() }
  for (const key of keys) copy[key] = message[key]
  return copy
}

export function messageForPopup(message: ChatMessage): Record<string, unknown> {
  return pick(message, [...shared, ...popupOnly])
}

export function messageForSearch(message: ChatMessage): Record<string, unknown> {
  return pick(message, [...shared, 'linkMeta'])
}

function dateOf(value: unknown, now: number): Date {
  if (typeof value === 'number') return new Date(value)
  if (value instanceof Date) return value
  if (typeof value === 'string') {
    const parsed = new Date(value)
    if (!Number.isNaN(parsed.getTime())) return parsed
  }
  return new Date(now)
}

// A message as a pop-up window takes it in from window "main": defaults for the keys a message
// must have, every other known key unchanged.
export function normalizeMessage(raw: unknown, now = Date.now()): ChatMessage {
  const source = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  const text = (key: string, fallback: string) => (typeof source[key] === 'string' ? (source[key] as string) : fallback)
  const message: ChatMessage = {
    id: text('id', ''),
    type: source.type === 'file' ? 'file' : 'text',
    content: text('content', ''),
    deviceId: text('deviceId', ''),
    deviceName: text('deviceName', ''),
    direction: source.direction === 'send' ? 'send' : 'receive',
    timestamp: dateOf(source.timestamp, now),
  }
  for (const key of [...shared, ...popupOnly, 'linkMeta'] as const) {
    if (key in message || source[key] === undefined || source[key] === null) continue
    ;(message as unknown as Record<string, unknown>)[key] = source[key]
  }
  return message
}
