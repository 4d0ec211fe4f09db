import { beforeEach, describe, expect, it } from 'vitest'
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

  it('lists transfers that were still running or pending at load as failed, and corrects the database', async () => {
    bridge.answer('db:kv:get', '1')
    bridge.answer('db:transfers:getAll', [
      { ...record('a'), status: 'downloading', timestamp: 5 },
      { ...record('b'), status: 'pending' },
      { ...record('f2f-c') },
    ])
    const store = useTransferStore()
    await store.started
    expect(store.transfers.map((item) => item.status)).toEqual(['failed', 'failed', 'completed'])
    expect(store.transfers[0]!.timestamp).toEqual(new Date(5))
    expect(store.transfers[2]!.isF2f).toBe(true)
    expect(bridge.calls('db:transfers:update')).toEqual([
      ['a', { status: 'failed' }],
      ['b', { status: 'failed' }],
    ])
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
