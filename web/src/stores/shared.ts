import { pageBridge } from '@/bridge/pageBridge'

// A write the stores do not wait for: its failure is logged and memory stays as changed.
export function fireAndForget(channel: string, ...args: unknown[]): void {
  pageBridge()
    .invoke(channel, ...args)
    .catch((error) => console.error(`[stores] ${channel} failed:`, error))
}

export function randomBase36(length: number): string {
  let text = ''
  while (text.length < length) text += Math.random().toString(36).slice(2)
  return text.slice(0, length)
}

// "prefix" + milliseconds since the epoch + separator + random base-36 characters.
export function makeId(prefix: string, length = 6, separator = '-'): string {
  return `${prefix}${Date.now()}${separator}${randomBase36(length)}`
}

export function toDate(value: unknown, fallback: Date = new Date()): Date {
  if (value instanceof Date) return value
  if (typeof value === 'number' || typeof value === 'string') {
    const date = new Date(value)
    if (!Number.isNaN(date.getTime())) return date
  }
  return fallback
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// The store runs in the main window; other windows (chat pop-ups, viewers) run theirs passively:
// no notifications, scans or heartbeats from them.
export function isMainWindow(): boolean {
  return pageBridge().windowLabel === 'main'
}

// Browser-storage JSON read once by the imports of old data; undefined when absent or unreadable.
export function readStoredJson(key: string): unknown {
  const text = pageBridge().storage.getItem(key)
  if (text === null) return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}
