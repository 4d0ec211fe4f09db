import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { flushPromises, useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import type { Device } from '@/stores/devices'
import type { TransferRecord } from '@/stores/transfers'
import { useChatStore, useDeviceStore, useTransferStore } from '@/stores'
import { recentTransfers, recentTransfersQuietMs, trayDevices, useNativePushes } from './nativePushes'

const device = (id: string, name: string, status: 'online' | 'offline' = 'online'): Device => ({ id, name, status, lastSeen: new Date(0) })

const transfer = (id: string, at: number, status: TransferRecord['status'] = 'completed'): TransferRecord => ({
  id,
  type: 'file',
  name: `${id}.txt`,
  size: 1,
  status,
  progress: 100,
  speed: 0,
  deviceId: 'd',
  deviceName: '',
  direction: 'receive',
  timestamp: new Date(at),
})

describe('tray device list', () => {
  it('carries eight of twelve: pinned first, then by newest message, then by name', () => {
    const bound = Array.from({ length: 12 }, (_, index) => device(`d${index}`, `Device ${String.fromCharCode(76 - index)}`))
    const lastMessage: Record<string, number> = { d3: 300, d7: 700 }
    const list = trayDevices(bound, ['d11'], (id) => lastMessage[id] ?? 0, (id) => (id === 'd7' ? 2 : 0))
    expect(list.map((entry) => entry.id)).toEqual(['d11', 'd7', 'd3', 'd10', 'd9', 'd8', 'd6', 'd5'])
    expect(list[1]).toEqual({ id: 'd7', name: 'Device E', status: 'online', unreadCount: 2 })
  })

  // The name the rest of the pages show: the remark when it has one, else the device's own name.
  it.each([
    ['Desk', 'Desk'],
    ['  ', 'host'],
    ['\u200B', 'host'],
    [undefined, 'host'],
  ])('names a device with remark %j as %j', (remark, shown) => {
    expect(trayDevices([{ ...device('d', ' host '), remark }], [], () => 0, () => 0)[0]?.name).toBe(shown)
  })
})

describe('recent transfers', () => {
  it('lists finished ones only, newest first, at most eight', () => {
    const list = recentTransfers(
      [transfer('running', 99, 'uploading'), ...Array.from({ length: 10 }, (_, index) => transfer(`t${index}`, index))],
      'unknown',
    )
    expect(list.map((entry) => entry.id)).toEqual(['t9', 't8', 't7', 't6', 't5', 't4', 't3', 't2'])
    expect(list[0]).toMatchObject({ deviceName: 'unknown', direction: 'receive', timestamp: 9 })
  })
})

describe('native pushes', () => {
  let bridge: RecordingBridge
  beforeEach(() => {
    vi.useFakeTimers()
    bridge = useRecordingBridge()
  })
  afterEach(() => vi.useRealTimers())

  it('sends two quick transfer changes as one recent-transfers update', async () => {
    const scope = effectScope()
    scope.run(() => useNativePushes())
    await vi.advanceTimersByTimeAsync(recentTransfersQuietMs)
    bridge.sent.length = 0
    const store = useTransferStore()
    store.addTransfer(transfer('a', 1))
    await flushPromises()
    store.addTransfer(transfer('b', 2))
    await flushPromises()
    await vi.advanceTimersByTimeAsync(recentTransfersQuietMs)
    const updates = bridge.sends('menu-update-recent-transfers')
    expect(updates).toHaveLength(1)
    expect((updates[0]?.[0] as Array<{ id: string }>).map((entry) => entry.id)).toEqual(['b', 'a'])
    scope.stop()
  })

  it('shows the unread messages and the new transfers together on the badge', async () => {
    const scope = effectScope()
    scope.run(() => useNativePushes())
    expect(bridge.calls('set-badge-count').at(-1)).toEqual([0])
    useChatStore().unreadCounts = { a: 2, b: 3 }
    useTransferStore().newTransferCount = 4
    await flushPromises()
    expect(bridge.calls('set-badge-count').at(-1)).toEqual([9])
    scope.stop()
  })

  it('tells the native side (and so the menu) a bound device by the name the user gave it', async () => {
    const devices = useDeviceStore()
    devices.boundDevices = [device('d1', 'host-1234')]
    devices.updateDeviceMeta('d1', { remark: 'Desk' })
    await flushPromises()
    const pushed = bridge.calls('update-bound-devices').at(-1)?.[0] as Array<{ id: string; name: string }>
    expect(pushed.map(({ id, name }) => ({ id, name }))).toEqual([{ id: 'd1', name: 'Desk' }])
  })
})
