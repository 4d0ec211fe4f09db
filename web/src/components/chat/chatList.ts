// How the chat area draws its list: pages of the newest messages, time separators, folded long
// texts, linked text and image sizes.
import { escapeHtml } from '@/i18n/useLanguage'
import { safeLinkHref } from '@/utils/links'
import type { ChatMessage } from './chatMessage'

export const pageSize = 30
export const separatorGapMs = 30 * 60_000
export const maxFoldedLines = 50
export const maxFoldedChars = 1000
export const loadMoreThresholdPx = 60

// The newest `drawn` messages, oldest first.
export function drawnMessages<T>(messages: readonly T[], drawn: number): T[] {
  return messages.slice(Math.max(0, messages.length - drawn))
}

export function nextDrawnCount(drawn: number, total: number): number {
  return Math.min(total, drawn + pageSize)
}

interface ScrollBox {
  scrollTop: number
  scrollHeight: number
}

// Draws one more page when the list is scrolled near its top and keeps the same messages in view:
// `grow` adds the page and resolves once it is drawn. Answers whether a page was added.
export async function loadOlderKeepingPlace(box: ScrollBox, drawn: number, total: number, grow: (count: number) => Promise<void>): Promise<boolean> {
  if (box.scrollTop > loadMoreThresholdPx || drawn >= total) return false
  const oldHeight = box.scrollHeight
  const oldTop = box.scrollTop
  await grow(nextDrawnCount(drawn, total))
  box.scrollTop = box.scrollHeight - oldHeight + oldTop
  return true
}

export type ListRow<T> = { kind: 'separator'; key: string; time: Date } | { kind: 'message'; key: string; message: T }

// The drawn messages with a separator before the first one and before every message that comes
// more than 30 minutes after the one drawn before it.
export function rowsWithSeparators<T extends Pick<ChatMessage, 'id' | 'timestamp'>>(messages: readonly T[]): ListRow<T>[] {
  const rows: ListRow<T>[] = []
  let previous: number | undefined
  for (const message of messages) {
    const time = message.timestamp.getTime()
    if (previous === undefined || time - previous > separatorGapMs) {
      rows.push({ kind: 'separator', key: `sep-${message.id}`, time: message.timestamp })
    }
    rows.push({ kind: 'message', key: message.id, message })
    previous = time
  }
  return rows
}

export function isLongText(text: string): boolean {
  return text.length > maxFoldedChars || text.split('\n').length > maxFoldedLines
}

// A long text cut to its first 50 lines when it has more, else to its first 1,000 characters.
export function foldedText(text: string): string {
  const lines = text.split('\n')
  if (lines.length > maxFoldedLines) return lines.slice(0, maxFoldedLines).join('\n')
  return text.length > maxFoldedChars ? text.slice(0, maxFoldedChars) : text
}

const webLink = /https?:\/\/\S+/gi

// Chat text as HTML: everything escaped, and each http(s) run up to the next white space that is a
// safe address made a link of class "chat-link" that carries its address for the click handler.
export function chatTextHtml(text: string): string {
  let html = ''
  let last = 0
  for (const match of text.matchAll(webLink)) {
    const start = match.index ?? 0
    html += escapeHtml(text.slice(last, start))
    const href = safeLinkHref(match[0])
    html += href ? `<a class="chat-link" data-url="${escapeHtml(href)}">${escapeHtml(match[0])}</a>` : escapeHtml(match[0])
    last = start + match[0].length
  }
  return html + escapeHtml(text.slice(last))
}

export interface Size {
  width: number
  height: number
}

// The drawn size of an image: scaled down to fit the box, never up.
export function fitImage(size: Size | undefined, maxWidth = 280, maxHeight = 300): Size | undefined {
  if (!size || !(size.width > 0) || !(size.height > 0)) return undefined
  const scale = Math.min(maxWidth / size.width, maxHeight / size.height, 1)
  return { width: Math.round(size.width * scale), height: Math.round(size.height * scale) }
}

const imageSizeKey = 'image-dimension-cache'
const imageSizeEntries = 500

// Learned image sizes by file path (else message id), kept in browser storage as the last 500.
export class ImageSizeCache {
  private sizes = new Map<string, Size>()

  constructor(private storage: Pick<Storage, 'getItem' | 'setItem'> | undefined) {
    try {
      const parsed = JSON.parse(storage?.getItem(imageSizeKey) ?? '{}') as Record<string, Size>
      for (const [key, size] of Object.entries(parsed ?? {})) {
        if (size && size.width > 0 && size.height > 0) this.sizes.set(key, { width: size.width, height: size.height })
      }
    } catch {
      // an unreadable cache starts empty
    }
  }

  get(key: string): Size | undefined {
    return this.sizes.get(key)
  }

  learn(key: string, size: Size): void {
    const known = this.sizes.get(key)
    if (known && known.width === size.width && known.height === size.height) return
    this.sizes.delete(key)
    this.sizes.set(key, size)
    while (this.sizes.size > imageSizeEntries) this.sizes.delete(this.sizes.keys().next().value as string)
    try {
      this.storage?.setItem(imageSizeKey, JSON.stringify(Object.fromEntries(this.sizes)))
    } catch {
      // a full or blocked storage only loses the cache
    }
  }
}
