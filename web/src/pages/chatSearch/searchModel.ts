// The chat search window's model: kinds, filters, marked text and the calendar.
import type { LinkMeta } from '@/utils/links'

export interface SearchMessage {
  id: string
  type: string
  content: string
  direction: string
  timestamp: number
  fileSize?: number
  mimeType?: string
  filePath?: string
  imageWidth?: number
  imageHeight?: number
  linkMeta?: LinkMeta
}

export type SearchKind = 'all' | 'text' | 'link' | 'image' | 'video' | 'file'
export const searchKinds: readonly SearchKind[] = ['all', 'text', 'link', 'image', 'video', 'file']

const imageEnds = /\.(png|jpe?g|gif|webp|bmp|ico|heic|heif)$/i
const videoEnds = /\.(mp4|webm|mov|avi|mkv|m4v|ogv|flv|wmv|3gp)$/i

export function messageKind(message: SearchMessage): Exclude<SearchKind, 'all'> {
  if (message.type === 'text') {
    if (message.linkMeta?.url || /^https?:\/\//i.test(message.content ?? '')) return 'link'
    return 'text'
  }
  const mime = message.mimeType ?? ''
  if (mime.startsWith('image/') || imageEnds.test(message.content ?? '')) return 'image'
  if (mime.startsWith('video/') || videoEnds.test(message.content ?? '')) return 'video'
  return 'file'
}

// "YYYY-MM-DD" of a time in local time.
export function dayKey(ms: number): string {
  const date = new Date(ms)
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`
}

export function matchesSearch(message: SearchMessage, search: string): boolean {
  const needle = search.trim().toLowerCase()
  if (!needle) return true
  const haystack = [message.content, message.mimeType, message.linkMeta?.title, message.linkMeta?.url]
    .map((part) => part ?? '')
    .join(' ')
    .toLowerCase()
  return haystack.includes(needle)
}

export interface SearchFilter {
  search: string
  kind: SearchKind
  day: string
}

function passesDayAndSearch(message: SearchMessage, filter: SearchFilter): boolean {
  return (!filter.day || dayKey(message.timestamp) === filter.day) && matchesSearch(message, filter.search)
}

export function kindCounts(messages: readonly SearchMessage[], filter: SearchFilter): Record<SearchKind, number> {
  const counts: Record<SearchKind, number> = { all: 0, text: 0, link: 0, image: 0, video: 0, file: 0 }
  for (const message of messages) {
    if (!passesDayAndSearch(message, filter)) continue
    counts.all += 1
    counts[messageKind(message)] += 1
  }
  return counts
}

export function searchResults(messages: readonly SearchMessage[], filter: SearchFilter): SearchMessage[] {
  return messages
    .filter((message) => (filter.kind === 'all' || messageKind(message) === filter.kind) && passesDayAndSearch(message, filter))
    .sort((a, b) => b.timestamp - a.timestamp)
}

const escapeText = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')

// Escaped text with every occurrence of the search text, in any case and taken literally, in a
// mark of class "kw".
export function markedHtml(text: string, search: string): string {
  const needle = search.trim()
  if (!needle) return escapeText(text)
  // Matched in the text itself, so that a letter whose lower case is longer ("İ") cannot shift
  // the marks after it.
  const pattern = new RegExp(needle.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'giu')
  let html = ''
  let from = 0
  for (const match of text.matchAll(pattern)) {
    html += escapeText(text.slice(from, match.index)) + `<mark class="kw">${escapeText(match[0])}</mark>`
    from = match.index + match[0].length
  }
  return html + escapeText(text.slice(from))
}

export interface CalendarDay {
  key: string
  day: number
  inMonth: boolean
  hasMessages: boolean
  today: boolean
}

// The weeks of a month (month 1 to 12), Monday first, filled with the neighbouring months' days.
export function calendarDays(year: number, month: number, withMessages: ReadonlySet<string>, now = new Date()): CalendarDay[] {
  const first = new Date(year, month - 1, 1)
  const lead = (first.getDay() + 6) % 7
  const daysInMonth = new Date(year, month, 0).getDate()
  const cells = Math.ceil((lead + daysInMonth) / 7) * 7
  const todayKey = dayKey(now.getTime())
  const days: CalendarDay[] = []
  for (let index = 0; index < cells; index += 1) {
    const date = new Date(year, month - 1, 1 - lead + index)
    const key = dayKey(date.getTime())
    days.push({
      key,
      day: date.getDate(),
      inMonth: date.getMonth() === month - 1,
      hasMessages: withMessages.has(key),
      today: key === todayKey,
    })
  }
  return days
}

export function searchFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / 1_048_576).toFixed(1)} MB`
}

// The thumbnail size of an image result; unknown sizes use the largest box.
export function thumbnailSize(width?: number, height?: number): { width: number; height: number } {
  if (!width || !height) return { width: 180, height: 135 }
  const scale = Math.min(180 / width, 135 / height, 1)
  return { width: Math.max(60, Math.round(width * scale)), height: Math.max(45, Math.round(height * scale)) }
}
