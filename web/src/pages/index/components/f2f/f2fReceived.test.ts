import { describe, expect, it } from 'vitest'
import { groupReceived, receivedFile, receivedText, receivedTextRecord, searchReceived } from './f2fReceived'

const mark = (text: string) => `«${text}»`

describe('received face-to-face items', () => {
  it('names a text by its first 40 characters and its sender by the known device first', () => {
    const content = 'y'.repeat(45)
    const known = receivedText({ id: 't1', content, sourceDeviceId: 'p1', sourceDeviceName: 'Event name', timestamp: 5 }, { name: 'Known', type: 'phone' }, 99, mark)
    expect(known).toMatchObject({ id: 't1', transferId: 't1', type: 'text', name: `${'y'.repeat(40)}...`, sourceDeviceName: 'Known', sourceDeviceType: 'phone', timestamp: 5 })
    const unknown = receivedText({ content: 'hi' }, undefined, 99, mark)
    expect(unknown).toMatchObject({ id: 'f2f-text-99', name: 'hi', sourceDeviceName: '«附近设备»', timestamp: 99 })
    expect(receivedText({ content: 'hi', sourceDeviceName: 'Tab' }, undefined, 99, mark).sourceDeviceName).toBe('Tab')
  })

  it.each([
    [{ transferId: 'f1', fileName: 'photo.JPG', filePath: '/in/photo.JPG', size: 10 }, { id: 'f1', type: 'image', size: 10, filePath: '/in/photo.JPG' }],
    [{ fileName: 'clip.mp4', fileSize: 20 }, { id: 'f2f-file-7', type: 'video', size: 20 }],
    [{ fileName: 'notes.pdf' }, { type: 'file', size: 0 }],
    [{}, { name: '«未知文件»', type: 'file' }],
  ])('takes a received file %o as %o', (payload, expected) => {
    expect(receivedFile(payload, undefined, 7, mark)).toMatchObject(expected)
  })

  it('keeps a received text in the history as a completed face-to-face record', () => {
    const item = receivedText({ id: 't2', content: 'é'.repeat(70), sourceDeviceId: '', timestamp: 1000 }, { name: 'Pad', type: 'tablet_mac' }, 2000, mark)
    expect(receivedTextRecord(item)).toMatchObject({
      id: 't2',
      name: `${'é'.repeat(60)}…`,
      size: 140,
      status: 'completed',
      direction: 'receive',
      deviceId: 'remote',
      deviceName: 'Pad',
      deviceType: 'tablet',
      timestamp: new Date(1000),
      isF2f: true,
    })
  })

  it('groups by sender id, else name, in the order of their newest item, and searches names, texts and senders', () => {
    const items = [
      receivedText({ id: 'a', content: 'first', sourceDeviceId: 'p1', sourceDeviceName: 'Phone' }, undefined, 3, mark),
      receivedFile({ transferId: 'b', fileName: 'b.png', sourceDeviceName: 'Laptop' }, undefined, 2, mark),
      receivedFile({ transferId: 'c', fileName: 'c.txt', filePath: '/in/c.txt', sourceDeviceId: 'p1' }, undefined, 1, mark),
    ]
    expect(groupReceived(items).map((group) => [group.key, group.items.map((item) => item.id), group.folderPath])).toEqual([
      ['p1', ['a', 'c'], '/in/c.txt'],
      ['Laptop', ['b'], undefined],
    ])
    expect(searchReceived(items, ' LAPTOP ').map((item) => item.id)).toEqual(['b'])
    expect(searchReceived(items, 'firs').map((item) => item.id)).toEqual(['a'])
    expect(searchReceived(items, 'c.t').map((item) => item.id)).toEqual(['c'])
  })
})
