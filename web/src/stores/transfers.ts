import { computed, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import { isF2fItem } from '@/utils/items'
import { readStoredSettings } from './appSettings'
import { fireAndForget, isRecord, toDate } from './shared'
import { importOldData, keepLeftovers, keepUnreadable, notStoredOf, readOldKey, splitRecords } from './oldStorage'

export type TransferRecordStatus = 'pending' | 'uploading' | 'downloading' | 'completed' | 'failed' | 'cancelled'

export interface TransferRecord {
  id: string
  type: 'file' | 'text'
  name: string
  content?: string
  size: number
  mimeType?: string
  status: TransferRecordStatus
  progress: number
  speed: number
  deviceId: string
  deviceName: string
  deviceType?: string
  direction: 'send' | 'receive'
  filePath?: string
  timestamp: Date
  error?: string
  cancelledByPeer?: boolean
  isF2f?: boolean
  noHistory?: boolean
}

const defaultHistoryLimit = 500
const terminal = new Set(['completed', 'failed', 'cancelled'])

// The history cap: none while "app-settings" does not exist.
function historyLimit(): number | undefined {
  const stored = readStoredSettings()
  if (stored === undefined) return undefined
  return typeof stored.historyLimit === 'number' ? stored.historyLimit : defaultHistoryLimit
}

// The page's transfer history, newest first, with the live progress of running transfers.
export const useTransferStore = defineStore('transfers', () => {
  const bridge = pageBridge()
  const transfers = shallowRef<TransferRecord[]>([])
  let index = new Map<string, TransferRecord>()
  const newTransferCount = shallowRef(0)
  const newTransferIds = shallowRef(new Set<string>())

  const replace = (list: TransferRecord[]) => {
    transfers.value = list
    index = new Map(list.map((record) => [record.id, record]))
  }

  const activeTransfers = computed(() => transfers.value.filter((record) => record.status === 'uploading' || record.status === 'downloading'))
  const completedTransfers = computed(() => transfers.value.filter((record) => record.status === 'completed'))
  const failedTransfers = computed(() => transfers.value.filter((record) => record.status === 'failed'))

  const getTransferById = (id: string) => {
    void transfers.value
    return index.get(id)
  }

  function addTransfer(record: TransferRecord): void {
    if (record.noHistory === true) return
    const list = [record, ...transfers.value]
    fireAndForget('db:transfers:add', record)
    if (record.direction === 'receive') {
      newTransferCount.value += 1
      newTransferIds.value = new Set([...newTransferIds.value, record.id])
    }
    let limit: number | undefined
    try {
      limit = historyLimit()
    } catch (error) {
      console.error('[TransferStore] Failed to prune in-memory transfers:', error)
    }
    replace(limit !== undefined && list.length > limit ? list.slice(0, limit) : list)
  }

  // A changed record is a new object in a new list: whatever draws a record (a card given it as a
  // property) sees it change, as it would not if the same object were changed in place.
  function change(record: TransferRecord, patch: Partial<TransferRecord>): void {
    const changed = { ...record }
    for (const [key, value] of Object.entries(patch)) {
      if (value !== undefined) (changed as unknown as Record<string, unknown>)[key] = value
    }
    index.set(record.id, changed)
    transfers.value = transfers.value.map((item) => (item === record ? changed : item))
  }

  function updateTransfer(id: string, patch: Partial<TransferRecord>): void {
    const record = index.get(id)
    if (!record) return
    change(record, patch)
    if (!record.noHistory && patch.status && terminal.has(patch.status)) fireAndForget('db:transfers:update', id, patch)
  }

  function updateProgress(id: string, progress: number, speed: number): void {
    const record = index.get(id)
    if (record) change(record, { progress, speed })
  }

  function removeTransfer(id: string): void {
    replace(transfers.value.filter((record) => record.id !== id))
    fireAndForget('db:transfers:delete', id)
  }

  function clearHistory(): void {
    replace([])
    fireAndForget('db:transfers:clearAll')
  }

  function clearDeviceTransfers(deviceId: string): void {
    replace(transfers.value.filter((record) => record.deviceId !== deviceId))
    fireAndForget('db:transfers:clearDevice', deviceId)
  }

  const clearNewTransferCount = () => {
    newTransferCount.value = 0
  }
  const clearNewTransferIds = () => {
    newTransferIds.value = new Set()
  }
  const markAllNewTransfersRead = () => {
    clearNewTransferCount()
    clearNewTransferIds()
  }

  // The old browser history, once. A failure leaves the mark unset and the browser copy as it was,
  // so the next start tries again; loading goes on either way.
  async function importFromBrowserStorage(): Promise<void> {
    try {
      if (await bridge.invoke('db:kv:get', 'transfers-migrated')) return
      const old = readOldKey('transfer-history')
      if (old.kind === 'unreadable' || (old.kind === 'read' && !Array.isArray(old.value))) {
        keepUnreadable('transfer-history', '[TransferStore]')
      } else if (old.kind === 'read') {
        const { records, others } = splitRecords(old.value as unknown[])
        const notStored = records.length > 0 ? await importOldData({ transfers: records }) : {}
        const kept = [...others, ...notStoredOf(records, notStored.transfers)]
        keepLeftovers('transfer-history', kept, kept.length, '[TransferStore]')
      }
      await bridge.invoke('db:kv:set', 'transfers-migrated', '1')
    } catch (error) {
      console.error('[TransferStore] Migration from localStorage failed:', error)
    }
  }

  // A record stored as running cannot run any more: it failed. A record only waiting ("pending")
  // is listed as it was stored.
  function loadedRecord(raw: Record<string, unknown>): TransferRecord {
    const record = { ...raw, timestamp: toDate(raw.timestamp) } as unknown as TransferRecord
    if (record.status === 'uploading' || record.status === 'downloading') {
      record.status = 'failed'
      if (typeof record.id === 'string') bridge.invoke('db:transfers:update', record.id, { status: 'failed' }).catch(() => {})
    }
    record.isF2f = raw.isF2f === true || isF2fItem(record.id)
    return record
  }

  // Replaces the list with the stored one. Records added while it was read are newer than any of
  // it and stay first; a record the list holds already keeps its live state, and is not corrected
  // in the database, since it runs in this page.
  async function loadFromDatabase(): Promise<void> {
    await importFromBrowserStorage()
    try {
      const stored = await bridge.invoke('db:transfers:getAll')
      const loaded = (Array.isArray(stored) ? stored : []).filter(isRecord)
      const loadedIds = new Set(loaded.map((raw) => raw.id))
      const added = transfers.value.filter((record) => !loadedIds.has(record.id))
      replace([...added, ...loaded.map((raw) => index.get(raw.id as string) ?? loadedRecord(raw))])
    } catch (error) {
      console.error('[TransferStore] Failed to load from database:', error)
    }
  }

  const started = loadFromDatabase()

  return {
    transfers,
    newTransferCount,
    newTransferIds,
    activeTransfers,
    completedTransfers,
    failedTransfers,
    started,
    getTransferById,
    addTransfer,
    updateTransfer,
    updateProgress,
    removeTransfer,
    clearHistory,
    clearDeviceTransfers,
    clearNewTransferCount,
    clearNewTransferIds,
    markAllNewTransfersRead,
    loadFromDatabase,
  }
})
