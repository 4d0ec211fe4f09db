import { computed, ref, shallowRef, watch } from 'vue'
import { defineStore } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import { deviceDisplayName } from '@/utils/device'
import { handleFirewallConnectionFailure } from './firewallHelp'
import { appConfirm } from '@/utils/appConfirm'
import { useChatStore } from './chat'
import { useTransferStore } from './transfers'
import { t } from '@/i18n/useLanguage'
import { fireAndForget, isMainWindow, isRecord, readStoredJson, toDate } from './shared'
import { keepLeftovers, keepUnreadable, readOldKey, splitRecords } from './oldStorage'
import { defaultPeerPort } from '@/utils/peerProtocol'

export type DeviceStatus = 'online' | 'offline'

export interface Device {
  id: string
  name: string
  remark?: string
  model?: string
  type?: string
  platform?: string
  status: DeviceStatus
  ip?: string
  port?: number
  lastSeen: Date
  boundAt?: Date
  accentColor?: string
  isBound?: boolean
}

export { defaultPeerPort }
export const boundDevicesCacheKey = 'ombrelin_pc_bound_devices_cache'

function deviceFromRecord(record: Record<string, unknown>, status?: DeviceStatus): Device {
  const now = new Date()
  const lastSeen = toDate(record.lastSeen, now)
  return {
    ...(record as unknown as Device),
    status: status ?? (record.status === 'online' ? 'online' : 'offline'),
    lastSeen,
    boundAt: toDate(record.boundAt, record.lastSeen !== undefined ? lastSeen : now),
  }
}

function cachedBoundDevices(): Device[] {
  const cached = readStoredJson(boundDevicesCacheKey)
  return Array.isArray(cached) ? cached.filter(isRecord).filter((d) => typeof d.id === 'string').map((d) => deviceFromRecord(d)) : []
}

interface OwnDevice {
  ip: string
  id: string
}

// The page's picture of the devices: the bound ones with their online state, the last scan's
// finds, the scan's progress, and binding, probing and scanning.
export const useDeviceStore = defineStore('devices', () => {
  const bridge = pageBridge()
  bridge.storage.removeItem('cached-discovered-devices')
  const boundDevices = ref<Device[]>(cachedBoundDevices())
  const discoveredDevices = ref<Device[]>([])
  const isScanning = ref(false)
  const scanProgress = ref(0)
  const connectionInfo = shallowRef({ isConnected: false, connectedDevices: [] as Device[] })
  let own: OwnDevice | undefined

  watch(
    boundDevices,
    (list) => {
      try {
        bridge.storage.setItem(boundDevicesCacheKey, JSON.stringify(list))
      } catch {
        // the cache is only a head start for the next page
      }
    },
    { deep: true },
  )

  const allDevices = computed<Device[]>(() => {
    const bound = boundDevices.value.map((device) => ({ ...device, isBound: true }))
    const ids = new Set(bound.map((device) => device.id))
    const found = discoveredDevices.value.filter((device) => !ids.has(device.id)).map((device) => ({ ...device, isBound: false }))
    return [...bound, ...found]
  })
  const onlineDevices = computed(() => allDevices.value.filter((device) => device.isBound && device.status === 'online'))
  const offlineDevices = computed(() => allDevices.value.filter((device) => device.status === 'offline'))

  function recompute(): void {
    const connected = boundDevices.value.filter((device) => device.status === 'online')
    connectionInfo.value = { isConnected: connected.length > 0, connectedDevices: connected }
  }
  // Only the main window writes the bound list, to the database and to the native side: a pop-up's
  // list is the one it loaded, and would undo a bind or an unbind made in main since then.
  const writer = isMainWindow()
  const save = () => {
    if (writer) fireAndForget('db:devices:upsertBatch', boundDevices.value)
  }
  // The bound-device list the native side knows.
  function push(): void {
    if (!writer) return
    fireAndForget(
      'update-bound-devices',
      boundDevices.value.map((device) => ({
        id: device.id,
        // The name the user sees (the remark, when given): the native side shows it, in the menu too.
        name: deviceDisplayName(device) || device.name,
        remark: device.remark,
        ip: device.ip,
        port: device.port,
        platform: device.platform,
        type: device.type,
        status: device.status ?? 'offline',
      })),
    )
  }

  async function refreshOwn(): Promise<OwnDevice | undefined> {
    const reply = await bridge.invoke('get-current-device')
    if (isRecord(reply)) {
      const ip = typeof reply.ip === 'string' ? reply.ip : ''
      const id = typeof reply.id === 'string' ? reply.id : typeof reply.deviceId === 'string' ? reply.deviceId : ''
      if (ip && id) own = { ip, id }
      return { ip, id }
    }
    return own
  }
  const isOwn = (device: { ip?: unknown; id?: unknown }) =>
    own !== undefined && ((!!device.ip && device.ip === own.ip) || (!!device.id && device.id === own.id))

  const findBound = (id: string) => boundDevices.value.find((device) => device.id === id)
  const getDeviceById = (id: string) => allDevices.value.find((device) => device.id === id)
  const getDisplayNameById = (id: string, fallback = '') => {
    const device = findBound(id)
    return (device && deviceDisplayName(device)) || fallback
  }

  // A device answering at its stored address under a new id (it was set up again) is the same
  // device: it takes the new id, and its row under the old id goes.
  function rekeyAt(ip: string, id: string): Device | undefined {
    const device = boundDevices.value.find((item) => item.ip === ip)
    if (!device) return undefined
    console.log(`[DeviceStore] Device ${device.name} answers at ${ip} under a new id`)
    fireAndForget('db:devices:delete', device.id)
    device.id = id
    save()
    push()
    return device
  }

  function updateDeviceStatus(id: string, ip: string | undefined, status: DeviceStatus): void {
    const device = findBound(id) ?? (ip ? rekeyAt(ip, id) : undefined)
    if (!device) return
    if (ip && device.ip && ip !== device.ip) return
    if (device.status === status) return
    const old = device.status
    device.status = status
    device.lastSeen = new Date()
    recompute()
    save()
    push()
    console.log(`[DeviceStore] Device ${device.name}: ${old} -> ${status}`)
    bridge.send('chat-popup-status-update', { deviceId: id, status })
  }

  function addDevice(given: Partial<Device> & { id: string }): void {
    const device = findBound(given.id) ?? (given.ip ? boundDevices.value.find((d) => d.ip === given.ip) : undefined)
    if (device) {
      device.name = given.name || device.name
      if (given.remark !== undefined) device.remark = given.remark
      if (given.model !== undefined) device.model = given.model
      device.ip = given.ip
      device.port = given.port
      device.type = given.type ?? device.type
      device.platform = given.platform ?? device.platform
      device.status = given.status ?? 'online'
      device.lastSeen = new Date()
      if (given.id !== device.id) device.id = given.id
    } else {
      boundDevices.value.push({
        ...given,
        name: given.name ?? '',
        status: given.status ?? 'online',
        boundAt: given.boundAt ?? new Date(),
        lastSeen: new Date(),
      })
    }
    save()
    recompute()
    push()
  }

  function removeDevice(id: string): void {
    boundDevices.value = boundDevices.value.filter((device) => device.id !== id)
    fireAndForget('db:devices:delete', id)
    recompute()
    push()
  }

  function unbindDevice(id: string): void {
    console.log('[DeviceStore] Unbinding device:', id)
    boundDevices.value = boundDevices.value.filter((device) => device.id !== id)
    fireAndForget('db:devices:delete', id)
    fireAndForget('notify-device-list-changed')
    recompute()
    push()
  }

  function updateDeviceMeta(id: string, patch: { remark?: string; model?: string; name?: string; accentColor?: string; ip?: string }): void {
    const device = findBound(id)
    if (!device) return
    if (patch.remark !== undefined) device.remark = patch.remark || undefined
    if (patch.model !== undefined) device.model = patch.model || undefined
    if (patch.name !== undefined && patch.name.trim()) device.name = patch.name.trim()
    if (patch.accentColor !== undefined) device.accentColor = patch.accentColor
    if (patch.ip !== undefined && patch.ip.trim()) device.ip = patch.ip.trim()
    boundDevices.value = [...boundDevices.value]
    save()
    push()
  }

  function addDiscovered(entry: Record<string, unknown>): void {
    if (typeof entry.ip !== 'string' || !entry.ip || isOwn(entry)) return
    const found = { ...(entry as unknown as Device), status: 'online' as const, lastSeen: new Date() }
    const at = discoveredDevices.value.findIndex((device) => device.ip === found.ip || device.id === found.id)
    if (at >= 0) discoveredDevices.value[at] = { ...discoveredDevices.value[at], ...found }
    else discoveredDevices.value.push(found)
  }

  // Answers whether the scan could be started, so a page that shows the scan can end it.
  async function startDiscovery(): Promise<boolean> {
    try {
      await refreshOwn()
      await bridge.invoke('start-lan-scan')
      return true
    } catch (error) {
      console.error('[DeviceStore] Discovery error:', error)
      return false
    }
  }
  const stopDiscovery = () => {
    isScanning.value = false
  }

  async function probeByIP(ip: string, port: number): Promise<Device | undefined> {
    try {
      await refreshOwn().catch(() => undefined)
      const reply = await bridge.invoke('probe-ip', ip.trim(), port)
      if (!isRecord(reply) || !reply.success || !isRecord(reply.device)) {
        const text = isRecord(reply) ? (reply.error ?? reply.message) : undefined
        if (typeof text === 'string' && text) void handleFirewallConnectionFailure(text, '探测设备 IP')
        return undefined
      }
      const device = { ...(reply.device as unknown as Device), status: 'online' as const, lastSeen: new Date() }
      addDiscovered(device as unknown as Record<string, unknown>)
      return device
    } catch (error) {
      console.error('[DeviceStore] probeByIP error:', error)
      void handleFirewallConnectionFailure(error, '探测设备 IP')
      return undefined
    }
  }

  // What "clear its data" means wherever a device is unbound: its chat messages, its transfer
  // records and the files received from it (removed natively, not one by one through the chat).
  // The program deletes the files that the device's records name as received from it, so the
  // records go only once it has read them.
  function clearDeviceData(id: string): void {
    void bridge
      .invoke('delete-device-files', id)
      .catch(() => {})
      .then(() => {
        useChatStore().clearMessages(id, false)
        useTransferStore().clearDeviceTransfers(id)
      })
  }

  async function bindDevice(target: Partial<Device> & { id?: string; ip?: string; port?: number }): Promise<void> {
    console.log('[DeviceStore] Binding device:', target.name)
    const me = await refreshOwn()
    if (me?.ip && target.ip === me.ip) throw new Error('Cannot bind to self')
    let reply: unknown
    try {
      reply = await bridge.invoke('send-pair-request', target.ip, target.port ?? defaultPeerPort)
    } catch (error) {
      void handleFirewallConnectionFailure(error, '绑定设备', true)
      throw error
    }
    console.log('[DeviceStore] Pair request result:', JSON.stringify(reply))
    const answer = isRecord(reply) ? reply : {}
    if (answer.success !== true || answer.accepted !== true) {
      const reason = typeof answer.reason === 'string' && answer.reason ? answer.reason : 'Pair request was rejected'
      if (answer.error !== undefined || answer.success !== true) {
        void handleFirewallConnectionFailure(answer.error ?? reason, '绑定设备', true)
      }
      throw new Error(reason)
    }
    try {
      const peer = isRecord(answer.device) ? (answer.device as Partial<Device>) : target
      const id = peer.id ?? target.id ?? ''
      const conflicting = boundDevices.value.find((device) => device.id !== id && device.ip === target.ip)
      if (conflicting) {
        const clearData = await appConfirm(
          t('绑定失败：检测到 IP 冲突，该 IP 已绑定了设备「{name}」。是否立即解绑原设备？', { name: deviceDisplayName(conflicting) }),
          '设备绑定冲突',
          {
            confirmButtonText: '解绑原设备',
            cancelButtonText: '我知道了',
            danger: true,
            closeOnClickModal: false,
            checkboxText: '同时清空与该设备的聊天记录、传输记录和对应文件',
            returnChecked: true,
          },
        ).catch(() => {
          throw new Error('IP conflict with existing bound device')
        })
        console.log(
          `[DeviceStore] User confirmed unbinding conflicting device during active pairing: ${conflicting.id}, clearData: ${clearData === true}`,
        )
        unbindDevice(conflicting.id)
        if (clearData === true) clearDeviceData(conflicting.id)
      }
      const existing = findBound(id)
      if (existing) {
        existing.ip = target.ip
        existing.port = target.port
        existing.name = peer.name ?? target.name ?? existing.name
        existing.model = peer.model ?? existing.model
        existing.status = 'online'
        existing.lastSeen = new Date()
        save()
        recompute()
        push()
        return
      }
      const now = new Date()
      boundDevices.value.push({
        ...(target as Device),
        id,
        name: peer.name ?? target.name ?? '',
        model: peer.model ?? target.model,
        remark: target.remark,
        type: peer.type ?? target.type,
        platform: peer.platform ?? target.platform,
        status: 'online',
        boundAt: now,
        lastSeen: now,
      })
      save()
      recompute()
      fireAndForget('notify-device-list-changed')
      push()
    } catch (error) {
      console.error('[DeviceStore] Post-pair processing error (binding already saved in main):', error)
    }
  }

  function subscribe(): void {
    bridge.on('heartbeat-status-update', (payload) => {
      if (!Array.isArray(payload)) return
      for (const entry of payload.filter(isRecord)) {
        if (typeof entry.deviceId !== 'string') continue
        updateDeviceStatus(entry.deviceId, typeof entry.ip === 'string' ? entry.ip : undefined, entry.online === true ? 'online' : 'offline')
      }
    })
    bridge.on('device-ip-update', async (payload) => {
      if (!isRecord(payload) || typeof payload.deviceId !== 'string') return
      const allowed = await bridge.invoke('db:kv:get', 'set-auto-update-device-ip').catch(() => null)
      if (allowed === 'false' || allowed === false) return
      const device = findBound(payload.deviceId)
      if (!device) return
      if (typeof payload.ip === 'string' && payload.ip && payload.ip !== device.ip) {
        console.log(`[DeviceStore] Device ${device.name} IP updated: ${device.ip} -> ${payload.ip}`)
        device.ip = payload.ip
      }
      if (typeof payload.port === 'number' && payload.port !== device.port) device.port = payload.port
      recompute()
    })
    bridge.on('device-name-update', (payload) => {
      if (!isRecord(payload) || typeof payload.deviceId !== 'string' || typeof payload.name !== 'string') return
      const device = findBound(payload.deviceId)
      if (!device || device.name === payload.name) return
      console.log(`[DeviceStore] Device "${device.name}" renamed to "${payload.name}"`)
      device.name = payload.name
      recompute()
    })
    bridge.on('device-bound-passive', (payload) => {
      console.log('[DeviceStore] Passively bound by remote device:', payload)
      if (!isRecord(payload) || payload.autoAdd !== true || !isRecord(payload.device)) return
      addDevice({ ...(payload.device as unknown as Device), status: 'online', lastSeen: new Date() })
      fireAndForget('notify-device-list-changed')
    })
    bridge.on('discovered-device', (payload) => {
      if (isRecord(payload)) addDiscovered(payload)
    })
    bridge.on('scan-start', () => {
      scanProgress.value = 0
      isScanning.value = true
    })
    bridge.on('scan-progress', (payload) => {
      if (!isRecord(payload) || typeof payload.total !== 'number' || payload.total === 0 || typeof payload.probed !== 'number') return
      scanProgress.value = Math.min(99, Math.floor((payload.probed / payload.total) * 100))
    })
    bridge.on('scan-end', async (payload) => {
      scanProgress.value = 100
      isScanning.value = false
      await refreshOwn().catch(() => undefined)
      if (isRecord(payload) && Array.isArray(payload.devices)) {
        discoveredDevices.value = payload.devices
          .filter(isRecord)
          .filter((device) => !isOwn(device))
          .map((device) => ({ ...(device as unknown as Device), status: 'online' as const, lastSeen: new Date() }))
      }
    })
    bridge.on('device-meta-updated', (payload) => {
      if (!isRecord(payload) || typeof payload.deviceId !== 'string') return
      updateDeviceMeta(payload.deviceId, {
        remark: typeof payload.remark === 'string' ? payload.remark : undefined,
        ip: typeof payload.ip === 'string' ? payload.ip : undefined,
      })
    })
    bridge.on('device-unbound-event', (payload) => {
      console.log('[DeviceStore] Received device-unbound-event:', payload)
      if (!isRecord(payload) || typeof payload.deviceId !== 'string') return
      unbindDevice(payload.deviceId)
      if (payload.clearData === true) clearDeviceData(payload.deviceId)
    })
    console.log('[DeviceStore] Heartbeat listener set up')
  }

  // The old browser list, once: the devices with an id go to the database; what is not one stays in
  // browser storage. A failure leaves the mark unset and the list as it was, for the next start.
  async function importFromBrowserStorage(): Promise<void> {
    try {
      if (await bridge.invoke('db:kv:get', 'devices-migrated')) return
      const old = readOldKey('bound-devices')
      if (old.kind === 'unreadable' || (old.kind === 'read' && !Array.isArray(old.value))) {
        keepUnreadable('bound-devices', '[DeviceStore]')
      } else if (old.kind === 'read') {
        const { records, others } = splitRecords(old.value as unknown[])
        const devices = records.filter((record) => typeof record.id === 'string' && record.id !== '')
        if (devices.length > 0) await bridge.invoke('db:devices:upsertBatch', devices)
        const kept = [...others, ...records.filter((record) => !devices.includes(record))]
        keepLeftovers('bound-devices', kept, kept.length, '[DeviceStore]')
      }
      await bridge.invoke('db:kv:set', 'devices-migrated', '1')
    } catch (error) {
      console.error('[DeviceStore] Migration from localStorage failed:', error)
    }
  }

  async function load(): Promise<void> {
    await importFromBrowserStorage()
    try {
      const me = await refreshOwn()
      const stored = await bridge.invoke('db:devices:getAll')
      const list = (Array.isArray(stored) ? stored : [])
        .filter(isRecord)
        .filter((record) => !me?.ip || record.ip !== me.ip)
        .map((record) => deviceFromRecord(record, 'offline'))
      boundDevices.value = list
      console.log(`[DeviceStore] Loaded ${list.length} bound devices, all set to offline`)
    } catch (error) {
      console.error('[DeviceStore] Failed to load bound devices:', error)
    }
  }

  async function checkHeartbeats(): Promise<void> {
    await Promise.all(
      boundDevices.value
        .filter((device) => device.ip)
        .map(async (device) => {
          try {
            const online = await bridge.invoke('check-device-heartbeat', device.ip, device.port ?? defaultPeerPort)
            updateDeviceStatus(device.id, undefined, online === true ? 'online' : 'offline')
          } catch (error) {
            console.error('[DeviceStore] Initial heartbeat check failed:', device.ip, error)
          }
        }),
    )
  }

  const started = (async () => {
    await load()
    subscribe()
    recompute()
    bridge.invoke('set-file-transfer-window').catch((error) => console.error('[DeviceStore] set-file-transfer-window failed:', error))
    push()
    await checkHeartbeats()
    await startDiscovery()
  })()

  return {
    boundDevices,
    discoveredDevices,
    allDevices,
    onlineDevices,
    offlineDevices,
    isScanning,
    scanProgress,
    connectionInfo,
    started,
    bindDevice,
    unbindDevice,
    clearDeviceData,
    addDevice,
    removeDevice,
    updateDeviceStatus,
    updateDeviceMeta,
    getDeviceById,
    getDisplayNameById,
    startDiscovery,
    stopDiscovery,
    probeByIP,
  }
})
