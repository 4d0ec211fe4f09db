import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { appConfirm } from '@/utils/appConfirm'
import { language } from '@/i18n/useLanguage'
import { boundDevicesCacheKey, useDeviceStore } from './devices'

vi.mock('@/utils/appConfirm', () => ({ appConfirm: vi.fn() }))
vi.mock('./firewallHelp', () => ({ handleFirewallConnectionFailure: vi.fn(async () => false) }))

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
afterEach(() => {
  vi.restoreAllMocks()
  language.currentLanguage.value = 'zh-CN'
})

describe('start', () => {
  it('loads the bound devices offline without this device, pushes the list, then again once a heartbeat finds a device online, and scans', async () => {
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
    // The start's own push, with everything offline, then the one of the device the check found online.
    const pushed = bridge.calls('update-bound-devices').map(([list]) => (list as { id: string; status: string }[]).map((d) => `${d.id}:${d.status}`))
    expect(pushed).toEqual([
      ['d1:offline', 'd2:offline'],
      ['d1:online', 'd2:offline'],
    ])
    expect(store.connectionInfo.isConnected).toBe(true)
    await flushPromises()
    expect(JSON.parse(bridge.storage.getItem(boundDevicesCacheKey)!)).toHaveLength(2)
  })

  it('a chat pop-up window runs the same start, checks heartbeats and scans, but leaves the bound list to main', async () => {
    bridge.windowLabel = 'chat-popup-d1'
    bridge.answer('check-device-heartbeat', false)
    const store = await start()
    // Main unbinds the laptop after the pop-up loaded its list; the pop-up then sees a status change.
    bridge.answer('db:devices:getAll', [desk])
    bridge.emit('heartbeat-status-update', [{ deviceId: 'd1', ip: '10.0.0.2', online: true }])
    expect(store.boundDevices[0]!.status).toBe('online')
    expect(bridge.calls('set-file-transfer-window')).toEqual([[]])
    expect(bridge.calls('check-device-heartbeat')).toHaveLength(2)
    expect(bridge.calls('start-lan-scan')).toHaveLength(1)
    // Its list, still holding the laptop, reaches neither the native side nor the database.
    expect(bridge.calls('update-bound-devices')).toEqual([])
    expect(bridge.calls('db:devices:upsertBatch')).toEqual([])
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
    ['an unknown id at an unknown address', { deviceId: 'new-id', ip: '10.0.0.9', online: true }, 'd1', 'offline'],
  ])('%s', async (_name, entry, id, status) => {
    bridge.answer('check-device-heartbeat', false)
    const store = await start()
    bridge.emit('heartbeat-status-update', [entry])
    expect(store.boundDevices.find((device) => device.id === id)?.status).toBe(status)
    expect(store.boundDevices.some((device) => device.id === 'new-id')).toBe(false)
  })

  it('an unknown id at a stored address re-keys that device, in memory, the database and the native list', async () => {
    bridge.answer('check-device-heartbeat', false)
    const store = await start()
    bridge.emit('heartbeat-status-update', [{ deviceId: 'new-id', ip: '10.0.0.2', online: true }])
    expect(store.boundDevices.map((device) => [device.id, device.name, device.status])).toEqual([
      ['new-id', 'Desk', 'online'],
      ['d2', 'Laptop', 'offline'],
    ])
    await flushPromises()
    expect(bridge.calls('db:devices:delete')).toEqual([['d1']])
    const saved = bridge.calls('db:devices:upsertBatch').at(-1)![0] as { id: string }[]
    expect(saved.map((device) => device.id)).toEqual(['new-id', 'd2'])
    const pushed = bridge.calls('update-bound-devices').at(-1)![0] as { id: string }[]
    expect(pushed.map((device) => device.id)).toEqual(['new-id', 'd2'])
    expect(bridge.sends('chat-popup-status-update').at(-1)).toEqual([{ deviceId: 'new-id', status: 'online' }])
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
  it.each([
    ['zh-CN', '绑定失败：检测到 IP 冲突，该 IP 已绑定了设备「Desk」。是否立即解绑原设备？'],
    ['en', 'Pairing failed: IP conflict detected. This IP is already paired with device "Desk". Unpair the old device now?'],
  ] as const)('the address conflict is asked in %s', async (lang, text) => {
    language.currentLanguage.value = lang
    const store = await start()
    bridge.answer('send-pair-request', { success: true, accepted: true, device: { id: 'n1', name: 'New' } })
    vi.mocked(appConfirm).mockRejectedValue('cancel')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await store.bindDevice({ ip: '10.0.0.2', port: 38888, name: 'New' })
    expect(vi.mocked(appConfirm).mock.calls[0]![0]).toBe(text)
  })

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

describe('the old browser list', () => {
  async function startWithOld(old: string, upsert: () => unknown = () => null) {
    bridge.storage.setItem('bound-devices', old)
    bridge.answer('db:kv:get', null)
    bridge.answer('db:devices:upsertBatch', upsert)
    bridge.answer('get-current-device', { ip: '10.0.0.1', id: 'me' })
    bridge.answer('db:devices:getAll', [desk])
    const store = useDeviceStore()
    await store.started
    return store
  }

  it.each([
    ['not JSON', '[{"id": "d1"', '[{"id": "d1"'],
    ['not a list', '{"id": "d1"}', '{"id": "d1"}'],
    ['with entries that are no device', JSON.stringify([desk, 'junk', { name: 'no id' }]), JSON.stringify(['junk', { name: 'no id' }])],
  ])('%s: the devices still load, nothing is lost and it is not tried again', async (_name, old, kept) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = await startWithOld(old)
    expect(store.boundDevices.map((device) => device.id)).toEqual(['d1'])
    expect(bridge.storage.getItem('bound-devices')).toBe(kept)
    expect(bridge.calls('db:kv:set')).toContainEqual(['devices-migrated', '1'])
    expect(console.warn).toHaveBeenCalledTimes(1)
  })

  it('a list the database refuses stays whole, unmarked, and the devices still load', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const old = JSON.stringify([desk])
    const store = await startWithOld(old, () => Promise.reject(new Error('database is locked')))
    expect(store.boundDevices.map((device) => device.id)).toEqual(['d1'])
    expect(bridge.storage.getItem('bound-devices')).toBe(old)
    expect(bridge.calls('db:kv:set')).not.toContainEqual(['devices-migrated', '1'])
  })

  it('a good list is imported and removed', async () => {
    await startWithOld(JSON.stringify([desk]))
    expect(bridge.calls('db:devices:upsertBatch')[0]).toEqual([[desk]])
    expect(bridge.storage.getItem('bound-devices')).toBeNull()
  })
})
