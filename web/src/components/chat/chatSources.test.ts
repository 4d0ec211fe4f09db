import { describe, expect, it, vi } from 'vitest'
import type { ChatMessage } from './chatMessage'
import { makeChatId, messageForPopup, normalizeMessage } from './chatMessage'
import { LinkCards } from './linkCards'
import { MissingFiles } from './missingFiles'

const message = (id: string, patch: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  type: 'text',
  content: id,
  deviceId: 'd1',
  deviceName: 'Peer',
  direction: 'receive',
  timestamp: new Date(0),
  ...patch,
})

describe('missing files', () => {
  const file = (id: string, filePath: string, patch: Partial<ChatMessage> = {}) =>
    message(id, { type: 'file', content: 'report.pdf', filePath, ...patch })

  it('asks about each path once, however often the list is redrawn', async () => {
    const stat = vi.fn(async (path: string) => (path === '/gone.pdf' ? Promise.reject(new Error('FILE_NOT_FOUND')) : { size: 1 }))
    const missing = new MissingFiles(stat, () => {})
    const list = [file('a', '/here.pdf'), file('b', '/gone.pdf'), file('c', '/here.pdf')]
    await missing.refresh(list)
    await missing.refresh(list)
    await missing.refresh([...list, file('d', '/gone.pdf')])
    expect(stat.mock.calls.map(([path]) => path)).toEqual(['/here.pdf', '/gone.pdf'])
    expect(list.map((item) => missing.has(item))).toEqual([false, true, false])
  })

  it('skips images, running transfers and messages without a path; a device change asks again', async () => {
    const stat = vi.fn(async () => null)
    const missing = new MissingFiles(stat, () => {})
    await missing.refresh([
      file('a', '/p.png', { content: 'p.png', mimeType: 'image/png' }),
      file('b', '/x.pdf', { transferStatus: 'downloading' }),
      message('c', { type: 'file' }),
      file('d', '/y.pdf', { transferStatus: 'completed' }),
    ])
    expect(stat.mock.calls).toEqual([['/y.pdf']])
    missing.clear()
    await missing.refresh([file('d', '/y.pdf')])
    expect(stat).toHaveBeenCalledTimes(2)
    expect(missing.has({ id: 'd', filePath: '/y.pdf' })).toBe(true)
  })
})

describe('link cards', () => {
  it('fills pure links one message at a time, cached ones without fetching', async () => {
    const fetch = vi.fn(async (url: string) => ({ url, title: 'T' }))
    const cards = new LinkCards({ cached: (url) => (url === 'https://a.example/' ? { url, title: 'cached' } : undefined), fetch, yieldToPage: async () => {} }, () => {})
    await cards.refresh([message('1', { content: 'https://a.example/' }), message('2', { content: 'see https://b.example/' }), message('3', { content: 'www.c.example' })])
    expect([...cards.cards.keys()]).toEqual(['1', '3'])
    expect(fetch).toHaveBeenCalledWith('https://www.c.example')
    expect(cards.cards.get('1')?.title).toBe('cached')
  })

  it('stops an older refresh when a newer one starts', async () => {
    let release: () => void = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    const fetch = vi.fn(async (url: string) => {
      await gate
      return { url }
    })
    const cards = new LinkCards({ cached: () => undefined, fetch, yieldToPage: async () => {} }, () => {})
    const older = cards.refresh([message('1', { content: 'https://a.example/' }), message('2', { content: 'https://b.example/' })])
    cards.clear()
    release()
    await older
    expect(cards.cards.size).toBe(0)
    expect(fetch).toHaveBeenCalledTimes(1)
  })
})

describe('messages between windows', () => {
  it('carries the transfer id and the self-destruct fields to the pop-up and back', () => {
    const sent = message('m', {
      type: 'file',
      transferId: 'chat-transfer-1',
      transferStatus: 'uploading',
      autoDestruct: true,
      autoDestructSeconds: 30,
      autoDestructAt: 99_000,
      timestamp: new Date(5000),
    })
    const copy = messageForPopup(sent)
    expect(copy).toMatchObject({ transferId: 'chat-transfer-1', autoDestruct: true, autoDestructSeconds: 30, autoDestructAt: 99_000, timestamp: 5000 })
    const taken = normalizeMessage(JSON.parse(JSON.stringify(copy)))
    expect(taken).toMatchObject({ id: 'm', type: 'file', transferId: 'chat-transfer-1', autoDestructAt: 99_000, deviceId: '' })
    expect(taken.timestamp.getTime()).toBe(5000)
  })

  it('fills the keys a message must have', () => {
    expect(normalizeMessage({ timestamp: 'not a date' }, 42)).toEqual({
      id: '',
      type: 'text',
      content: '',
      deviceId: '',
      deviceName: '',
      direction: 'receive',
      timestamp: new Date(42),
    })
  })

  it('makes ids of a prefix, the time and 6 base-36 characters', () => {
    expect(makeChatId('msg-file-', 1700, () => 0.999)).toBe('msg-file-1700-zzzzzz')
    expect(makeChatId('msg-')).toMatch(/^msg-\d+-[0-9a-z]{6}$/)
  })
})
