import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { appConfirm } from '@/utils/appConfirm'
import { boundDevicesCacheKey, useDeviceStore } from './devices'

vi.mock('@/utils/appConfirm', () => ({ appConfirm: vi.fn() }))
vi.mock('@/utils/firewallHelp', () => ({ handleFirewallConnectionFailure: vi.fn(async () => false) }))

const desk = { id: 'd1', name: 'Desk', ip: '10.0.0.2', port: 38888, lastSeen: '2026-01-01T00:00:00.000Z' }
const laptop = { id: 'd2', name: 'Laptop', ip: '10.0.0.3' }
let bridge: RecordingBridge

async function start(devices: object[] = [desk, laptop]) {
  bridge.answer('db:kv:get', (key: unknown) => (key === 'devices-migrated' ? '1' : null))
  bridge.answer('get-current-device', { ip: '10.0.0.1', id: 'me' })
  bridge.answer('db:devices:getAll', devices)
  const store = useDeviceStore()
  await store.started
  return store
}

beforeEach(() => {
  bridge = useRecordingBridge()
  vi.mocked(appConfirm).mockReset()
})

describe('start', () => {
  it('loads the bound devices offline without this device, checks heartbeats, pushes once and scans', async () => {
    bridge.answer('check-device-heartbeat', (ip: unknown) => ip === '10.0.0.2')
    const store = await start([desk, laptop, { id: 'self', name: 'Me', ip: '10.0.0.1' }])
    expect(store.boundDevices.map((device) => [device.id, device.status])).toEqual([
      ['d1', 'online'],
      ['d2', 'offline'],
    ])
    expect(store.boundDevices[1]!.lastSeen).toBeInstanceOf(Date)
    expect(bridge.calls('check-device-heartbeat')).toEqual([
      ['10.0.0.2', 38888],
      ['10.0.0.3', 38888],
    ])
    expect(bridge.calls('start-lan-scan')).toHaveLength(1)
    expect(bridge.calls('update-bound-devices').length).toBeGreaterThanOrEqual(1)
    expect(store.connectionInfo.isConnected).toBe(true)
    await flushPromises()
    expect(JSON.parse(bridge.storage.getItem(boundDevicesCacheKey)!)).toHaveLength(2)
  })

  it('a pop-up window loads the devices but never scans, checks heartbeats or tells the native side', async () => {
    bridge.windowLabel = 'chatPopup_d1'
    const store = await start()
    bridge.emit('heartbeat-status-update', [{ deviceId: 'd1', ip: '10.0.0.2', online: true }])
    expect(store.boundDevices[0]!.status).toBe('online')
    expect(bridge.calls('start-lan-scan')).toEqual([])
    expect(bridge.calls('check-device-heartbeat')).toEqual([])
    expect(bridge.calls('update-bound-devices')).toEqual([])
  })

  it('shows the browser-storage cache before the database answers', () => {
    bridge.storage.setItem(boundDevicesCacheKey, JSON.stringify([desk]))
    bridge.answer('db:devices:getAll', () => new Promise(() => {}))
    const store = useDeviceStore()
    expect(store.boundDevices.map((device) => device.id)).toEqual(['d1'])
  })
})

describe('status', () => {
  it.each([
    ['a known id at its address', { deviceId: 'd1', ip: '10.0.0.2', online: true }, 'd1', 'online'],
    ['a known id at another address', { deviceId: 'd1', ip: '10.0.0.9', online: true }, 'd1', 'offline'],
    ['an unknown id at a stored address is not re-keyed', { deviceId: 'new-id', ip: '10.0.0.2', online: true }, 'd1', 'offline'],
  ])('%s', async (_name, entry, id, status) => {
    bridge.answer('check-device-heartbeat', false)
    const store = await start()
    bridge.emit('heartbeat-status-update', [entry])
    expect(store.boundDevices.find((device) => device.id === id)?.status).toBe(status)
    expect(store.boundDevices.some((device) => device.id === 'new-id')).toBe(false)
  })
})

describe('scans', () => {
  it('shows at most 99 until the scan ends, and drops this device from the finds', async () => {
    const store = await start()
    bridge.emit('scan-start')
    bridge.emit('scan-progress', { probed: 50, total: 50 })
    expect(store.scanProgress).toBe(99)
    bridge.emit('scan-progress', { probed: 1, total: 0 })
    expect(store.scanProgress).toBe(99)
    bridge.emit('scan-end', { devices: [{ id: 'me', ip: '10.0.0.1' }, { id: 'x', ip: '10.0.0.7' }, { id: 'd1', ip: '10.0.0.2' }] })
    await flushPromises()
    expect([store.scanProgress, store.isScanning]).toEqual([100, false])
    expect(store.discoveredDevices.map((device) => device.id)).toEqual(['x', 'd1'])
    expect(store.allDevices.map((device) => [device.id, device.isBound])).toEqual([
      ['d1', true],
      ['d2', true],
      ['x', false],
    ])
  })

  it('ignores an address update while the setting says so', async () => {
    const store = await start()
    bridge.answer('db:kv:get', (key: unknown) => (key === 'set-auto-update-device-ip' ? 'false' : null))
    bridge.emit('device-ip-update', { deviceId: 'd1', ip: '10.0.0.9' })
    await flushPromises()
    expect(store.boundDevices[0]!.ip).toBe('10.0.0.2')
    bridge.answer('db:kv:get', null)
    bridge.emit('device-ip-update', { deviceId: 'd1', ip: '10.0.0.9', port: 4000 })
    await flushPromises()
    expect([store.boundDevices[0]!.ip, store.boundDevices[0]!.port]).toEqual(['10.0.0.9', 4000])
  })
})

describe('binding', () => {
  it('asks before taking an address another bound device holds; declining changes nothing', async () => {
    const store = await start()
    bridge.answer('send-pair-request', { success: true, accepted: true, device: { id: 'n1', name: 'New' } })
    vi.mocked(appConfirm).mockRejectedValue('cancel')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await store.bindDevice({ ip: '10.0.0.2', port: 38888, name: 'New' })
    expect(appConfirm).toHaveBeenCalledTimes(1)
    expect(store.boundDevices.map((device) => device.id)).toEqual(['d1', 'd2'])
  })

  it('adds an accepted device and refuses this device itself', async () => {
    const store = await start()
    await expect(store.bindDevice({ ip: '10.0.0.1' })).rejects.toThrow('Cannot bind to self')
    bridge.answer('send-pair-request', { success: true, accepted: true, device: { id: 'n1', name: 'New', type: 'smartphone' } })
    await store.bindDevice({ ip: '10.0.0.8', port: 38888, name: 'Typed' })
    expect(store.boundDevices.at(-1)).toMatchObject({ id: 'n1', name: 'New', type: 'smartphone', status: 'online', ip: '10.0.0.8' })
    bridge.answer('send-pair-request', { success: false, reason: 'busy' })
    await expect(store.bindDevice({ ip: '10.0.0.9' })).rejects.toThrow('busy')
  })
})
