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

// The drawn messages with a separator before the first one (unless the time of the message drawn
// before them, `previous`, is close enough) and before every message that comes more than 30
// minutes after the one drawn before it.
export function rowsWithSeparators<T extends Pick<ChatMessage, 'id' | 'timestamp'>>(messages: readonly T[], previous?: number): ListRow<T>[] {
  const rows: ListRow<T>[] = []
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

// A run of drawn messages drawn by one component, with the time of the message drawn before it.
export interface ListBlock<T> {
  key: string
  messages: readonly T[]
  previous: number | undefined
}

// Whether a message starts a block: decided by its id alone (one id in about 30), so that the bounds
// stay where they are as pages are added above, messages below or older history out of sight.
function startsBlock(id: string): boolean {
  let hash = 0x811c9dc5
  for (let i = 0; i < id.length; i++) hash = Math.imul(hash ^ id.charCodeAt(i), 0x01000193)
  return (hash >>> 0) % pageSize === 0
}

function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((item, index) => item === b[index])
}

// The newest `drawn` messages in blocks. A block starts at an id that starts blocks, and where a
// block of `before` started, so that blocks never merge; the top block keeps the key of the block
// its first message was in. A block of `before` that holds the same messages after the same time is
// handed back as it was, so that a list drawn block by block redraws only the blocks that changed:
// a page above adds blocks, a new message changes the bottom block and the top one alone.
export function listBlocks<T extends Pick<ChatMessage, 'id' | 'timestamp'>>(
  messages: readonly T[],
  drawn: number,
  before: readonly ListBlock<T>[] = [],
): ListBlock<T>[] {
  const known = new Map(before.map((block) => [block.key, block]))
  const starts = new Set(before.map((block) => block.messages[0]?.id))
  const blocks: ListBlock<T>[] = []
  const start = Math.max(0, messages.length - drawn)
  let first = start
  const close = (end: number) => {
    if (end <= first) return
    const items = messages.slice(first, end)
    const firstId = items[0]!.id
    const key = first === start ? (before.find((block) => block.messages.includes(items[0]!))?.key ?? firstId) : firstId
    const previous = first > start ? messages[first - 1]!.timestamp.getTime() : undefined
    const old = known.get(key)
    blocks.push(old && old.previous === previous && sameItems(old.messages, items) ? old : { key, messages: items, previous })
    first = end
  }
  for (let index = start + 1; index < messages.length; index++) {
    const id = messages[index]!.id
    if (starts.has(id) || startsBlock(id)) close(index)
  }
  close(messages.length)
  return blocks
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
