import { describe, expect, it } from 'vitest'
import {
  ImageSizeCache,
  chatTextHtml,
  drawnMessages,
  fitImage,
  foldedText,
  isLongText,
  listBlocks,
  loadOlderKeepingPlace,
  rowsWithSeparators,
} from './chatList'

const at = (minutes: number) => new Date(Date.UTC(2026, 0, 1, 10, 0) + minutes * 60_000)

describe('paging', () => {
  it('draws 30, then 60, then 65 of 65 while scrolling up, keeping the same messages in view', async () => {
    const messages = Array.from({ length: 65 }, (_, index) => index)
    const rowHeight = 40
    let drawn = 30
    // A list box whose height follows the drawn rows; the user looks at the top 10 px.
    const box = { scrollTop: 10, scrollHeight: drawn * rowHeight }
    const grow = async (count: number) => {
      drawn = count
      box.scrollHeight = drawn * rowHeight
    }
    const seen: number[] = [drawnMessages(messages, drawn).length]
    for (let step = 0; step < 3; step += 1) {
      const firstInView = messages.length - drawn + Math.floor(box.scrollTop / rowHeight)
      const grew = await loadOlderKeepingPlace(box, drawn, messages.length, grow)
      if (!grew) break
      seen.push(drawnMessages(messages, drawn).length)
      expect(messages.length - drawn + Math.floor(box.scrollTop / rowHeight)).toBe(firstInView)
      box.scrollTop = 0
    }
    expect(seen).toEqual([30, 60, 65])
    expect(drawnMessages(messages, drawn)[0]).toBe(0)
  })

  it('adds nothing away from the top', async () => {
    const box = { scrollTop: 61, scrollHeight: 2000 }
    expect(await loadOlderKeepingPlace(box, 30, 65, async () => {})).toBe(false)
  })
})

describe('time separators', () => {
  it.each([
    [31, true],
    [30, false],
    [29, false],
  ])('%i minutes apart: separator %s', (gap, separated) => {
    const rows = rowsWithSeparators([
      { id: 'a', timestamp: at(0) },
      { id: 'b', timestamp: at(gap) },
    ])
    expect(rows.map((row) => row.kind)).toEqual(separated ? ['separator', 'message', 'separator', 'message'] : ['separator', 'message', 'message'])
  })
})

describe('blocks of the list', () => {
  type Message = { id: string; timestamp: Date }
  // Minutes apart as a chat goes: mostly close, now and then an hour's gap.
  const history = (count: number, from = 0) =>
    Array.from({ length: count }, (_, index) => ({ id: `msg-${from + index}`, timestamp: at((from + index) * 7 + Math.floor((from + index) / 9) * 60) }))
  const rowsOf = (blocks: ReturnType<typeof listBlocks<{ id: string; timestamp: Date }>>) =>
    blocks.flatMap((block) => rowsWithSeparators(block.messages, block.previous)).map((row) => row.key)

  it('hold the drawn messages in order, with the separators of the list drawn whole', () => {
    const messages = history(200)
    for (const drawn of [1, 30, 90, 200, 500]) {
      const blocks = listBlocks(messages, drawn)
      expect(rowsOf(blocks)).toEqual(rowsWithSeparators(drawnMessages(messages, drawn)).map((row) => row.key))
      expect(blocks.length).toBeGreaterThan(drawn >= 90 ? 1 : 0)
    }
  })

  // Each change with the blocks it may change: the first and the last of those before.
  it.each([
    ['a page drawn above', 90, (messages: Message[]) => messages, 120, [true, false]],
    ['a message added below', 90, (messages: Message[]) => [...messages, ...history(1, 300)], 90, [true, true]],
    ['older history read in out of sight', 90, (messages: Message[]) => [...history(100, -100), ...messages], 90, [false, false]],
  ] as const)('after %s, only the blocks at its ends change', (_name, drawn, change, drawnAfter, [topChanges, bottomChanges]) => {
    const messages = history(300)
    const before = listBlocks(messages, drawn)
    const after = listBlocks(change(messages), drawnAfter, before)
    const kept = before.filter((block) => after.includes(block))
    expect(before.length).toBeGreaterThan(2)
    expect(kept).toEqual(before.slice(topChanges ? 1 : 0, bottomChanges ? -1 : undefined))
  })
})

describe('long texts', () => {
  const lines = (count: number) => Array.from({ length: count }, (_, index) => `line ${index}`).join('\n')
  it.each([
    ['51 short lines fold to 50', lines(51), true, lines(50)],
    ['50 lines stay whole', lines(50), false, lines(50)],
    ['1,001 characters fold to 1,000', 'x'.repeat(1001), true, 'x'.repeat(1000)],
    ['1,000 characters stay whole', 'x'.repeat(1000), false, 'x'.repeat(1000)],
  ])('%s', (_, text, long, folded) => {
    expect(isLongText(text)).toBe(long)
    expect(foldedText(text)).toBe(folded)
  })
})

describe('chat text', () => {
  it('escapes everything and links only web addresses', () => {
    expect(chatTextHtml(`<b>"it's"</b> see https://example.org/a?b=1&c=2 now`)).toBe(
      '&lt;b&gt;&quot;it&#39;s&quot;&lt;/b&gt; see <a class="chat-link" data-url="https://example.org/a?b=1&amp;c=2">https://example.org/a?b=1&amp;c=2</a> now',
    )
  })

  it('keeps a quote in an address inside its attribute', () => {
    expect(chatTextHtml('http://"onmouseover=x')).not.toMatch(/"onmouseover/)
  })
})

describe('images', () => {
  it.each([
    [{ width: 560, height: 300 }, { width: 280, height: 150 }],
    [{ width: 100, height: 100 }, { width: 100, height: 100 }],
    [{ width: 300, height: 900 }, { width: 100, height: 300 }],
    [{ width: 0, height: 10 }, undefined],
  ])('%o is drawn %o', (size, drawn) => {
    expect(fitImage(size)).toEqual(drawn)
  })

  it('keeps the last 500 learned sizes', () => {
    const full = Object.fromEntries(Array.from({ length: 500 }, (_, index) => [`/p/${index}`, { width: index + 1, height: 1 }]))
    const stored = new Map<string, string>([['image-dimension-cache', JSON.stringify(full)]])
    const storage = { getItem: (key: string) => stored.get(key) ?? null, setItem: (key: string, value: string) => void stored.set(key, value) }
    new ImageSizeCache(storage).learn('/p/new', { width: 7, height: 7 })
    const reloaded = new ImageSizeCache(storage)
    expect(reloaded.get('/p/0')).toBeUndefined()
    expect(reloaded.get('/p/499')).toEqual({ width: 500, height: 1 })
    expect(reloaded.get('/p/new')).toEqual({ width: 7, height: 7 })
  })

  it('starts empty from an unreadable store', () => {
    expect(new ImageSizeCache({ getItem: () => '{not json', setItem: () => {} }).get('/p/0')).toBeUndefined()
  })
})
