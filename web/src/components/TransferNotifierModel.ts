import { onScopeDispose, reactive, watch } from 'vue'
import { pageBridge } from '@/bridge/pageBridge'
import { t } from '@/i18n/useLanguage'
import { useIpcEvent } from '@/composables/useIpcEvent'
import { useAppSettings } from '@/stores/appSettings'
import { useDeviceStore } from '@/stores/devices'
import { handleFirewallConnectionFailure, isNetworkFailureText } from '@/stores/firewallHelp'
import { useTransferStore, type TransferRecord } from '@/stores/transfers'
import { isRecord } from '@/stores/shared'
import { peerFailureText } from '@/utils/peerProtocol'
import { playNotificationSound, showMessageNotification } from '@/utils/notifications'

export type CardStatus = 'active' | 'done' | 'failed' | 'cancelled'

export interface TransferCard {
  transferId: string
  name: string
  progress: number
  speed: number
  status: CardStatus
  direction: 'send' | 'receive'
  deviceName: string
  autoWriteToClipboard: boolean
  mimeType?: string
  filePath?: string
  cancelledByPeer: boolean
  error?: string
  // Sliding out: the card leaves once the slide is over.
  leaving: boolean
}

// How long a finished card stays, and the slide that takes it away.
export const closeDelayMs = { done: 3000, other: 2000, unknown: 1500 }
export const slideOutMs = 200

// The stack of cards that follow each running file transfer of the page, oldest first. Lives as
// long as the calling component: its end stops the listeners and the timers and drops every card.
export function useTransferNotifier() {
  const bridge = pageBridge()
  const store = useTransferStore()
  const devices = useDeviceStore()
  const settings = useAppSettings()

  const cards = reactive(new Map<string, TransferCard>())
  const order = reactive<string[]>([])
  const dismissed = new Set<string>()
  const hovered = new Set<string>()
  const closeTimers = new Map<string, ReturnType<typeof setTimeout>>()
  const removeTimers = new Map<string, ReturnType<typeof setTimeout>>()
  const delays = new Map<string, number>()
  let activeIds = new Set<string>()

  const autoWrite = () => settings.get('autoWriteReceivedToClipboard') === true

  function deviceNameOf(record: TransferRecord): string {
    return devices.getDisplayNameById(record.deviceId) || record.deviceName
  }

  function follow(record: TransferRecord): void {
    const card = cards.get(record.id)
    if (card) {
      if (card.status !== 'active') return
      card.progress = record.progress
      card.speed = record.speed
      card.deviceName = deviceNameOf(record) || card.deviceName
      card.name = record.name
      card.mimeType = record.mimeType
      card.filePath = record.filePath
      return
    }
    const receive = record.direction === 'receive'
    cards.set(record.id, {
      transferId: record.id,
      name: record.name,
      progress: 0,
      speed: record.speed,
      status: 'active',
      direction: receive ? 'receive' : 'send',
      deviceName: deviceNameOf(record),
      autoWriteToClipboard: receive && autoWrite(),
      mimeType: record.mimeType,
      filePath: record.filePath,
      cancelledByPeer: false,
      leaving: false,
    })
    order.push(record.id)
  }

  function startCloseTimer(id: string): void {
    clearTimeout(closeTimers.get(id))
    closeTimers.set(
      id,
      setTimeout(() => {
        closeTimers.delete(id)
        close(id)
      }, delays.get(id) ?? closeDelayMs.unknown),
    )
  }

  // Ends a card once with the transfer's final state; a finished card keeps its first ending.
  function finish(id: string, status: Exclude<CardStatus, 'active'>, details: { error?: string; cancelledByPeer?: boolean } = {}): void {
    const card = cards.get(id)
    if (!card || card.status !== 'active' || closeTimers.has(id)) return
    if (status === 'done' && card.direction === 'receive' && !bridge.hasFocus()) {
      playNotificationSound()
      if (!card.autoWriteToClipboard) {
        showMessageNotification(t('接收到新文件'), card.name, () => {
          bridge.send('navigate-to-history', { transferId: id })
          bridge.invoke('window-show').catch(() => {})
        })
      }
    }
    card.status = status
    if (status === 'done') card.progress = 100
    card.speed = 0
    if (status === 'failed') card.error = details.error
    if (status === 'cancelled') card.cancelledByPeer = details.cancelledByPeer === true
    delays.set(id, status === 'done' ? closeDelayMs.done : closeDelayMs.other)
    if (!hovered.has(id)) startCloseTimer(id)
  }

  // Slides a card out and forgets it; a transfer still running stays dismissed until it ends.
  function close(id: string): void {
    const card = cards.get(id)
    if (!card || card.leaving) return
    card.leaving = true
    clearTimeout(closeTimers.get(id))
    closeTimers.delete(id)
    if (activeIds.has(id)) dismissed.add(id)
    removeTimers.set(
      id,
      setTimeout(() => {
        removeTimers.delete(id)
        cards.delete(id)
        order.splice(order.indexOf(id), 1)
        hovered.delete(id)
        delays.delete(id)
      }, slideOutMs),
    )
  }

  function pointerEnter(id: string): void {
    hovered.add(id)
    clearTimeout(closeTimers.get(id))
    closeTimers.delete(id)
  }

  function pointerLeave(id: string): void {
    hovered.delete(id)
    const card = cards.get(id)
    if (card && card.status !== 'active' && !card.leaving) startCloseTimer(id)
  }

  function followStore(active: TransferRecord[]): void {
    const now = new Set<string>()
    // The store lists newest first; cards stack oldest first.
    for (const record of [...active].reverse()) {
      if (record.type !== 'file') continue
      now.add(record.id)
      if (!dismissed.has(record.id)) follow(record)
    }
    for (const id of activeIds) {
      if (now.has(id)) continue
      dismissed.delete(id)
      const record = store.getTransferById(id)
      const card = cards.get(id)
      if (record && card?.status === 'active') {
        card.name = record.name
        card.filePath = record.filePath ?? card.filePath
      }
      if (record?.status === 'completed') finish(id, 'done')
      else if (record?.status === 'cancelled') finish(id, 'cancelled', { cancelledByPeer: record.cancelledByPeer })
      else finish(id, 'failed', { error: record?.error })
    }
    activeIds = now
  }

  function onProgress(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.id !== 'string') return
    const card = cards.get(payload.id)
    if (!card || card.status !== 'active') return
    if (typeof payload.progress === 'number') card.progress = payload.progress
    if (typeof payload.speed === 'number') card.speed = payload.speed
    if (typeof payload.fileName === 'string' && payload.fileName) card.name = payload.fileName
    if (typeof payload.filePath === 'string' && payload.filePath) card.filePath = payload.filePath
    if (payload.status === 'completed') finish(card.transferId, 'done')
    else if (payload.status === 'cancelled') finish(card.transferId, 'cancelled', { cancelledByPeer: payload.cancelledByPeer === true })
    else if (payload.status === 'failed') {
      const code = typeof payload.error === 'string' ? payload.error : isRecord(payload.error) ? payload.error.code : undefined
      const text = peerFailureText(code)
      finish(card.transferId, 'failed', { error: text })
      if (typeof code === 'string' && isNetworkFailureText(code)) void handleFirewallConnectionFailure(code, t('文件传输'))
    }
  }

  watch(() => store.activeTransfers, followStore, { deep: true, immediate: true })
  useIpcEvent('transfer-progress', onProgress)

  onScopeDispose(() => {
    for (const timer of [...closeTimers.values(), ...removeTimers.values()]) clearTimeout(timer)
    closeTimers.clear()
    removeTimers.clear()
    cards.clear()
    order.splice(0)
  })

  return { cards, order, close, pointerEnter, pointerLeave }
}
