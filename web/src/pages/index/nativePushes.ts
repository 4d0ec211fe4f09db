import { computed, onScopeDispose, watch } from 'vue'
import { pageBridge } from '@/bridge/pageBridge'
import { t } from '@/i18n/useLanguage'
import { useChatStore, useDeviceStore, useTransferStore } from '@/stores'
import type { Device } from '@/stores/devices'
import { deviceDisplayName } from '@/utils/device'
import type { TransferRecord } from '@/stores/transfers'

export const trayDeviceLimit = 8
export const recentTransferLimit = 8
export const recentTransfersQuietMs = 500

export interface TrayDevice {
  id: string
  name: string
  status: string
  unreadCount: number
}

// The tray's device list: pinned devices first, then by their newest chat message, then by name;
// at most eight.
export function trayDevices(
  bound: readonly Device[],
  pinned: readonly string[],
  lastMessageAt: (id: string) => number,
  unread: (id: string) => number,
): TrayDevice[] {
  const name = (device: Device) => deviceDisplayName(device)
  const rank = (device: Device) => (pinned.includes(device.id) ? 0 : 1)
  return [...bound]
    .sort((a, b) => rank(a) - rank(b) || lastMessageAt(b.id) - lastMessageAt(a.id) || name(a).localeCompare(name(b)))
    .slice(0, trayDeviceLimit)
    .map((device) => ({ id: device.id, name: name(device), status: device.status, unreadCount: unread(device.id) || 0 }))
}

// The finished transfers the application menu lists, newest first.
export function recentTransfers(transfers: readonly TransferRecord[], unknownDevice: string) {
  return transfers
    .filter((transfer) => transfer.status === 'completed' || transfer.status === 'failed')
    .sort((a, b) => b.timestamp.getTime() - a.timestamp.getTime())
    .slice(0, recentTransferLimit)
    .map((transfer) => ({
      id: transfer.id,
      name: transfer.name,
      direction: transfer.direction ?? 'send',
      deviceName: transfer.deviceName || unknownDevice,
      timestamp: transfer.timestamp.getTime(),
      filePath: transfer.filePath,
      type: transfer.type,
      mimeType: transfer.mimeType,
      content: transfer.content,
    }))
}

function parsePinned(value: unknown): string[] {
  try {
    const list: unknown = typeof value === 'string' ? JSON.parse(value) : value
    return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : []
  } catch {
    return []
  }
}

// What the main window keeps telling the native side while it lives: the badge count, the tray's
// device list and the menu's recent transfers. The bound-device list is the device store's own.
export function useNativePushes() {
  const bridge = pageBridge()
  const chat = useChatStore()
  const transfers = useTransferStore()
  const devices = useDeviceStore()
  let pinned: string[] = []

  const badge = computed(() => (chat.totalUnread || 0) + (transfers.newTransferCount || 0))
  watch(badge, (count) => void bridge.invoke('set-badge-count', count).catch(() => {}), { immediate: true })

  const tray = computed(() =>
    trayDevices(
      devices.boundDevices,
      pinned,
      (id) => chat.getLastMessage(id)?.timestamp.getTime() ?? 0,
      (id) => chat.getUnreadCount(id),
    ),
  )
  const pushTray = () => bridge.send('tray-update-devices', tray.value)
  watch(tray, pushTray, { immediate: true, deep: true })
  void bridge
    .invoke('db:kv:get', 'chat-pinned-devices')
    .then((stored) => {
      pinned = parsePinned(stored)
      pushTray()
    })
    .catch(() => {})

  let timer: ReturnType<typeof setTimeout> | undefined
  const pushRecent = () => {
    timer = undefined
    bridge.send('menu-update-recent-transfers', recentTransfers(transfers.transfers, t('未知设备')))
  }
  watch(
    () => transfers.transfers,
    () => {
      timer ??= setTimeout(pushRecent, recentTransfersQuietMs)
    },
    { immediate: true, deep: true },
  )
  onScopeDispose(() => {
    if (timer !== undefined) clearTimeout(timer)
  })
}
