import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useTransferStore, type TransferRecord } from './transfers'

const record = (id: string, patch: Partial<TransferRecord> = {}): TransferRecord => ({
  id,
  type: 'file',
  name: `${id}.txt`,
  size: 1,
  status: 'completed',
  progress: 100,
  speed: 0,
  deviceId: 'd1',
  deviceName: 'Desk',
  direction: 'send',
  timestamp: new Date(0),
  ...patch,
})

describe('transfer store', () => {
  let bridge: RecordingBridge
  beforeEach(() => {
    bridge = useRecordingBridge()
  })
  afterEach(() => {
    vi.restoreAllMocks()
  })

  it('lists transfers that were still running at load as failed and corrects the database; a pending one stays pending', async () => {
    bridge.answer('db:kv:get', '1')
    bridge.answer('db:transfers:getAll', [
      { ...record('a'), status: 'downloading', timestamp: 5 },
      { ...record('b'), status: 'pending' },
      { ...record('c'), status: 'uploading' },
      { ...record('f2f-d') },
    ])
    const store = useTransferStore()
    await store.started
    expect(store.transfers.map((item) => item.status)).toEqual(['failed', 'pending', 'failed', 'completed'])
    expect(store.transfers[0]!.timestamp).toEqual(new Date(5))
    expect(store.transfers[3]!.isF2f).toBe(true)
    expect(bridge.calls('db:transfers:update')).toEqual([
      ['a', { status: 'failed' }],
      ['c', { status: 'failed' }],
    ])
  })

  it('keeps a record added while the history loads, with its live state', async () => {
    bridge.answer('db:kv:get', '1')
    let answer: (list: unknown) => void = () => {}
    bridge.answer('db:transfers:getAll', () => new Promise((resolve) => (answer = resolve)))
    const store = useTransferStore()
    await flushPromises()
    store.addTransfer(record('running', { status: 'downloading', direction: 'receive' }))
    store.addTransfer(record('sent-meanwhile'))
    // The read saw the first one's add, not the second's.
    answer([{ ...record('running'), status: 'downloading' }, record('old')])
    await store.started
    expect(store.transfers.map((item) => [item.id, item.status])).toEqual([
      ['sent-meanwhile', 'completed'],
      ['running', 'downloading'],
      ['old', 'completed'],
    ])
    expect(store.getTransferById('running')?.status).toBe('downloading')
    expect(bridge.calls('db:transfers:update')).toEqual([])
    expect(store.newTransferCount).toBe(1)
  })

  it('imports the old browser history once and sets its flag', async () => {
    bridge.storage.setItem('transfer-history', JSON.stringify([record('old')]))
    const store = useTransferStore()
    await store.started
    expect(bridge.calls('db:migrate:fromLocalStorage')).toHaveLength(1)
    expect(bridge.storage.getItem('transfer-history')).toBeNull()
    expect(bridge.calls('db:kv:set')).toEqual([['transfers-migrated', '1']])
  })

  it.each([
    ['not JSON', '[{"id": "a", ', null, '[{"id": "a", '],
    ['not a list', '{"id": "a"}', null, '{"id": "a"}'],
    ['an element that is no record and one the database refused', JSON.stringify([record('a'), 7, record('b')]), { transfers: [1] }, JSON.stringify([7, record('b')])],
  ])('an old history %s loses nothing and is not tried again', async (_name, old, notStored, kept) => {
    bridge.storage.setItem('transfer-history', old)
    bridge.answer('db:kv:get', null)
    bridge.answer('db:migrate:fromLocalStorage', notStored ? { notStored } : null)
    bridge.answer('db:transfers:getAll', [record('stored')])
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = useTransferStore()
    await store.started
    expect(store.transfers.map((item) => item.id)).toEqual(['stored'])
    expect(bridge.storage.getItem('transfer-history')).toBe(kept)
    expect(bridge.calls('db:kv:set')).toEqual([['transfers-migrated', '1']])
    expect(warn).toHaveBeenCalledTimes(1)
  })

  it('an import the database fails keeps the old history and its flag unset, and the history still loads', async () => {
    const old = JSON.stringify([record('a')])
    bridge.storage.setItem('transfer-history', old)
    bridge.answer('db:migrate:fromLocalStorage', () => Promise.reject(new Error('database is locked')))
    bridge.answer('db:transfers:getAll', [record('stored')])
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = useTransferStore()
    await store.started
    expect(store.transfers.map((item) => item.id)).toEqual(['stored'])
    expect(bridge.storage.getItem('transfer-history')).toBe(old)
    expect(bridge.calls('db:kv:set')).toEqual([])
  })

  it.each([
    [undefined, 101],
    [JSON.stringify({ historyLimit: 100 }), 100],
    [JSON.stringify({ historyLimit: 'x' }), 101],
  ])('with app-settings %s a new record leaves %i in memory', async (settings, kept) => {
    if (settings) bridge.storage.setItem('app-settings', settings)
    bridge.answer('db:kv:get', '1')
    bridge.answer('db:transfers:getAll', Array.from({ length: 100 }, (_, i) => record(`r${i}`)))
    const store = useTransferStore()
    await store.started
    store.addTransfer(record('new', { direction: 'receive' }))
    expect(store.transfers).toHaveLength(kept)
    expect(store.transfers[0]!.id).toBe('new')
    expect(store.newTransferCount).toBe(1)
    store.addTransfer(record('clip', { direction: 'receive', noHistory: true }))
    expect(store.newTransferCount).toBe(1)
    await flushPromises()
    expect(bridge.calls('db:transfers:add')).toHaveLength(1)
  })
})
