import { describe, expect, it } from 'vitest'
import { calendarDays, kindCounts, markedHtml, messageKind, searchFileSize, searchResults, thumbnailSize, type SearchMessage } from './searchModel'

const day = (date: number, hour = 12) => new Date(2026, 2, date, hour).getTime()
const message = (id: string, patch: Partial<SearchMessage>): SearchMessage => ({ id, type: 'text', content: '', direction: 'send', timestamp: day(1), ...patch })

describe('kinds', () => {
  it.each([
    [{ content: 'HTTPS://EXAMPLE.ORG' }, 'link'],
    [{ content: 'look', linkMeta: { url: 'https://x.example' } }, 'link'],
    [{ content: 'see http://x' }, 'text'],
    [{ type: 'file', content: 'a.HEIC' }, 'image'],
    [{ type: 'file', content: 'blob', mimeType: 'image/png' }, 'image'],
    [{ type: 'file', content: 'clip.3gp' }, 'video'],
    [{ type: 'file', content: 'notes.pdf' }, 'file'],
  ] as const)('%o is %s', (patch, kind) => {
    expect(messageKind(message('m', patch))).toBe(kind)
  })
})

describe('filters', () => {
  const messages = [
    message('1', { content: 'Lunch at noon', timestamp: day(1, 9) }),
    message('2', { content: 'https://noon.example', timestamp: day(1, 10) }),
    message('3', { type: 'file', content: 'noon.png', timestamp: day(2) }),
    message('4', { content: 'Hello', linkMeta: { url: 'https://x.example', title: 'NOON news' }, timestamp: day(2, 13) }),
  ]

  it('counts each kind within the day and the search, and lists newest first', () => {
    const filter = { search: ' NOON ', kind: 'all' as const, day: '' }
    expect(kindCounts(messages, filter)).toEqual({ all: 4, text: 1, link: 2, image: 1, video: 0, file: 0 })
    expect(searchResults(messages, filter).map((item) => item.id)).toEqual(['4', '3', '2', '1'])
    expect(searchResults(messages, { ...filter, kind: 'link', day: '2026-03-01' }).map((item) => item.id)).toEqual(['2'])
  })

  it('marks the search text literally, in any case, inside escaped text', () => {
    expect(markedHtml('a.b axb <A.B>', 'a.b')).toBe('<mark class="kw">a.b</mark> axb &lt;<mark class="kw">A.B</mark>&gt;')
    expect(markedHtml('"x" & y', '')).toBe('&quot;x&quot; &amp; y')
    // A letter whose lower case is longer must not shift the marks after it.
    expect(markedHtml('İİ ab', 'ab')).toBe('İİ <mark class="kw">ab</mark>')
    expect(markedHtml('ẞtraße STRASSE', 'strasse')).toBe('ẞtraße <mark class="kw">STRASSE</mark>')
  })
})

describe('calendar', () => {
  it('starts weeks on Monday, fills neighbouring days and marks days with messages', () => {
    const days = calendarDays(2026, 3, new Set(['2026-03-02']), new Date(2026, 2, 15))
    expect(days).toHaveLength(42)
    expect(days[0]).toMatchObject({ key: '2026-02-23', inMonth: false })
    expect(days.find((item) => item.key === '2026-03-02')).toMatchObject({ hasMessages: true, inMonth: true })
    expect(days.filter((item) => item.today).map((item) => item.key)).toEqual(['2026-03-15'])
    expect(days.at(-1)).toMatchObject({ key: '2026-04-05', inMonth: false })
  })
})

describe('sizes', () => {
  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1_048_576, '1.0 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(searchFileSize(bytes)).toBe(text)
  })

  it.each([
    [360, 135, { width: 180, height: 68 }],
    [1000, 10, { width: 180, height: 45 }],
    [undefined, undefined, { width: 180, height: 135 }],
  ])('a %s x %s thumbnail', (width, height, size) => {
    expect(thumbnailSize(width, height)).toEqual(size)
  })
})
