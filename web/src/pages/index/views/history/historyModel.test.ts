import { describe, expect, it } from 'vitest'
import {
  deletableFilePath,
  deviceFilterOptions,
  filterRecords,
  historyCounts,
  nextSort,
  resolvedFilePath,
  shownCountFor,
  sortRecords,
  type HistoryRecord,
} from './historyModel'

const record = (id: string, fields: Partial<HistoryRecord> = {}): HistoryRecord => ({
  id,
  type: 'file',
  name: `${id}.bin`,
  direction: 'send',
  status: 'completed',
  timestamp: 0,
  ...fields,
})

const noDisplayName = () => ''

describe('history counts and filters', () => {
  const records = [
    record('a', { direction: 'send', status: 'completed', deviceId: 'd1' }),
    record('b', { direction: 'send', status: 'failed', deviceId: 'd1' }),
    record('c', { direction: 'receive', status: 'completed', deviceId: 'd2', deviceName: 'Laptop' }),
    record('d', { direction: 'receive', status: 'downloading', deviceId: 'd2' }),
    record('e', { type: 'text', name: 'note', content: 'Meeting at NOON', direction: 'receive', status: 'cancelled' }),
  ]

  it('counts only completed sends and receives for the tabs', () => {
    expect(historyCounts(records)).toEqual({ all: 5, sent: 1, received: 1, transferring: 1, failed: 2 })
  })

  it.each([
    [{ tab: 'sent' as const }, ['a', 'b']], // failed sends are listed though not counted
    [{ tab: 'received' as const }, ['c', 'd', 'e']],
    [{ deviceId: 'd2' }, ['c', 'd']],
    [{ deviceId: 'd2', tab: 'sent' as const }, []],
    [{ search: 'noon' }, ['e']], // text content, ignoring case
    [{ search: 'lapt' }, ['c']], // the record's device name
    [{ search: 'B.BIN' }, ['b']],
  ])('%j keeps %j', (given, ids) => {
    const filter = { deviceId: '', tab: 'all' as const, search: '', displayDeviceName: noDisplayName, ...given }
    expect(filterRecords(records, filter).map((r) => r.id)).toEqual(ids)
  })

  it('searches the bound device display name too', () => {
    const shown = filterRecords(records, {
      deviceId: '',
      tab: 'all',
      search: 'office',
      displayDeviceName: (r) => (r.deviceId === 'd1' ? 'Office PC' : ''),
    })
    expect(shown.map((r) => r.id)).toEqual(['a', 'b'])
  })
})

describe('history sort', () => {
  it('sorts by time with ties by id, and flips on choosing time again', () => {
    const records = [record('a2', { timestamp: 5 }), record('a10', { timestamp: 5 }), record('b', { timestamp: 9 })]
    expect(sortRecords(records, 'time', 'desc', 0).map((r) => r.id)).toEqual(['b', 'a10', 'a2'])
    const flipped = nextSort({ field: 'time', direction: 'desc' }, 'time')
    expect(flipped).toEqual({ field: 'time', direction: 'asc' })
    expect(sortRecords(records, flipped.field, flipped.direction, 0).map((r) => r.id)).toEqual(['a2', 'a10', 'b'])
    expect(nextSort({ field: 'time', direction: 'asc' }, 'name')).toEqual({ field: 'name', direction: 'desc' })
  })

  it('keeps records that arrived after the sort choice on top', () => {
    const chosenAt = 1000
    const records = [
      record('old-a', { name: 'a.txt', timestamp: 10 }),
      record('old-z', { name: 'z.txt', timestamp: 20 }),
      record('new-m', { name: 'm.txt', timestamp: 1500 }),
    ]
    expect(sortRecords(records, 'name', 'asc', chosenAt).map((r) => r.id)).toEqual(['new-m', 'old-a', 'old-z'])
  })

  it('compares names with numbers as numbers and sizes as numbers', () => {
    const records = [record('x', { name: 'file10.txt', size: 2 }), record('y', { name: 'File2.txt', size: 10 })]
    expect(sortRecords(records, 'name', 'asc', Infinity).map((r) => r.id)).toEqual(['y', 'x'])
    expect(sortRecords(records, 'size', 'desc', Infinity).map((r) => r.id)).toEqual(['y', 'x'])
  })

  it('sorts by type key: text, MIME type, extension, else other', () => {
    const records = [
      record('t', { type: 'text' }),
      record('m', { mimeType: 'Image/PNG' }),
      record('e', { name: 'song.MP3' }),
      record('o', { name: 'README' }),
    ]
    expect(sortRecords(records, 'type', 'asc', Infinity).map((r) => r.id)).toEqual(['m', 'e', 'o', 't'])
  })
})

describe('history paging', () => {
  it.each([
    [0, 30],
    [29, 30],
    [30, 60],
    [74, 90], // the 75th record
  ])('showing index %i needs %i', (index, shown) => {
    expect(shownCountFor(index)).toBe(shown)
  })
})

describe('history file paths', () => {
  it('resolves a received record without a path into its device folder', () => {
    const received = record('r', { direction: 'receive', filePath: '', deviceId: ' a/b\\c:d*e?f"g<h>i|j ', name: 'x.png' })
    expect(resolvedFilePath(received, '/srv/in')).toBe('/srv/in/a_b_c_d_e_f_g_h_i_j/x.png')
    expect(resolvedFilePath(record('s', { filePath: '' }), '/srv/in')).toBe('')
    expect(resolvedFilePath(record('n', { direction: 'receive', name: 'y' }), '/srv/in')).toBe('/srv/in/y')
  })

  it.each([
    ['/srv/in/dev/a.txt', '/srv/in/dev/a.txt'],
    ['/home/me/Pictures/a.png', '/home/me/Pictures/a.png'], // the native side decides about a file elsewhere
    ['/srv/in/../etc/passwd', ''],
    ['/srv/in/dev/..', ''],
    ['/srv/in\\..\\x', ''],
  ])('a delete hands %s on as %j', (filePath, expected) => {
    expect(deletableFilePath(record('f', { filePath }), '/srv/in')).toBe(expected)
  })

  it('hands on no file for a text record, and a received record without a path from its device folder', () => {
    expect(deletableFilePath(record('t', { type: 'text', filePath: '/srv/in/a' }), '/srv/in')).toBe('')
    const received = record('r', { direction: 'receive', deviceId: 'dev-1', name: 'a.txt' })
    expect(deletableFilePath(received, '/srv/in')).toBe('/srv/in/dev-1/a.txt')
    expect(deletableFilePath({ ...received, name: '../dev-2/b.txt' }, '/srv/in')).toBe('')
  })
})

describe('the device filter', () => {
  it('lists each device once, bound ones by binding time and the others by their newest record, newest first', () => {
    const bound = [
      { id: 'old', name: 'Old laptop', boundAt: new Date(1_000) },
      { id: 'new', name: 'New phone', boundAt: new Date(5_000) },
    ]
    const records = [
      record('1', { deviceId: 'gone', deviceName: 'Gone tablet', timestamp: 2_000 }),
      record('2', { deviceId: 'gone', deviceName: 'Gone tablet', timestamp: 3_000 }),
      record('3', { deviceId: 'old', deviceName: 'renamed since', timestamp: 9_000 }),
      record('4', { deviceId: 'nameless', timestamp: 500 }),
    ]
    expect(deviceFilterOptions(bound, records, 'Unknown')).toEqual([
      ['new', 'New phone'],
      ['gone', 'Gone tablet'],
      ['old', 'Old laptop'],
      ['nameless', 'Unknown'],
    ])
  })
})
