import { describe, expect, it } from 'vitest'
import { locate, mediaGallery, menuChoices, openAction, readViewMode } from './historyActions'
import type { HistoryRecord } from './historyModel'

const text = (content: string): HistoryRecord => ({ id: content, type: 'text', content, direction: 'send', status: 'completed' })
const file = (id: string, name: string, mimeType: string, extra: Partial<HistoryRecord> = {}): HistoryRecord => ({
  id,
  type: 'file',
  name,
  mimeType,
  direction: 'receive',
  status: 'completed',
  filePath: `/store/${name}`,
  ...extra,
})

describe('history record actions', () => {
  it.each([
    [text('https://example.org/a?b=1'), { kind: 'link', url: 'https://example.org/a?b=1' }],
    [text('see https://example.org'), { kind: 'text', text: 'see https://example.org' }],
    [{ id: 't', type: 'text', name: 'named only' }, { kind: 'text', text: 'named only' }],
    [file('i', 'a.jpg', 'image/jpeg'), { kind: 'media' }],
    [file('v', 'clip.mp4', 'video/mp4'), { kind: 'media' }],
    [file('f', 'b.pdf', 'application/pdf'), { kind: 'file' }],
    [file('r', 'clip.mp4', 'video/mp4', { status: 'downloading' }), { kind: 'file' }],
    [file('n', 'a.jpg', 'image/jpeg', { filePath: undefined }), { kind: 'file' }],
  ])('opening %j', (record, expected) => {
    expect(openAction(record as HistoryRecord, record.filePath ?? '')).toEqual(expected)
  })

  it('opens media in the viewer among the filtered media, in their order', () => {
    const records = [
      file('i1', 'a.jpg', 'image/jpeg'),
      file('f', 'b.pdf', 'application/pdf'),
      file('r', 'run.mp4', 'video/mp4', { status: 'downloading' }),
      file('v1', 'c.mp4', 'video/mp4'),
      text('x'),
    ]
    const gallery = mediaGallery(records, records[3]!, (record) => record.filePath ?? '')
    expect(gallery.initialIndex).toBe(1)
    expect(gallery.images.map(({ name, type, filePath }) => ({ name, type, filePath }))).toEqual([
      { name: 'a.jpg', type: 'image', filePath: '/store/a.jpg' },
      { name: 'c.mp4', type: 'video', filePath: '/store/c.mp4' },
    ])
    expect(mediaGallery(records, records[1]!, () => '').initialIndex).toBe(0)
  })

  it.each([
    [text('https://example.org'), ['open', 'copyLink', 'previewLink', 'favorite', 'delete']],
    [text('hello'), ['open', 'copyText', 'favorite', 'delete']],
    [file('f', 'b.pdf', 'application/pdf'), ['open', 'copyFile', 'reveal', 'favorite', 'delete']],
    [file('f', 'b.pdf', 'application/pdf', { status: 'failed' }), ['open', 'copyFile', 'favorite', 'delete']],
  ])('the context menu of %j', (record, choices) => {
    expect(menuChoices(record)).toEqual(choices)
  })

  it.each([
    [file('f', 'b.pdf', '', { filePath: '/x/b.pdf' }), '/store', { path: '/x/b.pdf' }],
    [file('f', 'b.pdf', '', { filePath: undefined }), '/store', { path: '/store/b.pdf' }],
    [file('f', 'b.pdf', '', { filePath: undefined }), '', { error: '未找到存储路径' }],
    [file('f', 'b.pdf', '', { filePath: undefined, direction: 'send' }), '/store', { warning: '发送的文件路径不可用' }],
  ])('locating %j in %s', (record, storage, expected) => {
    expect(locate(record, storage)).toEqual(expected)
  })

  it('reads the view mode, grid unless the list was chosen', () => {
    expect([readViewMode(null), readViewMode('list'), readViewMode('cards')]).toEqual(['grid', 'list', 'grid'])
  })
})
