// What the history page shows: counts, filters, the sort order, paging, and the file a record
// names. No drawing here.
import { extensionOf } from '@/utils/items'

export interface HistoryRecord {
  id: string
  type?: string
  name?: string
  content?: string
  direction?: string
  status?: string
  timestamp?: number | Date
  size?: number
  mimeType?: string
  deviceId?: string
  deviceName?: string
  filePath?: string
}

export type HistoryTab = 'all' | 'sent' | 'received'
export type SortField = 'time' | 'size' | 'name' | 'type'
export type SortDirection = 'desc' | 'asc'

export const pageSize = 30

export interface HistoryCounts {
  all: number
  sent: number
  received: number
  transferring: number
  failed: number
}

export function historyCounts(records: readonly HistoryRecord[]): HistoryCounts {
  const count = (keep: (record: HistoryRecord) => boolean) => records.filter(keep).length
  return {
    all: records.length,
    sent: count((r) => r.direction === 'send' && r.status === 'completed'),
    received: count((r) => r.direction === 'receive' && r.status === 'completed'),
    transferring: count((r) => r.status === 'uploading' || r.status === 'downloading'),
    failed: count((r) => r.status === 'failed' || r.status === 'cancelled'),
  }
}

function byDevice(records: readonly HistoryRecord[], deviceId: string): HistoryRecord[] {
  return deviceId ? records.filter((record) => record.deviceId === deviceId) : [...records]
}

export interface HistoryFilter {
  deviceId: string
  tab: HistoryTab
  search: string
  // The name the page shows for a record's device (a bound device's display name).
  displayDeviceName(record: HistoryRecord): string
}

export function filterRecords(records: readonly HistoryRecord[], filter: HistoryFilter): HistoryRecord[] {
  const wanted = filter.search.toLowerCase()
  return byDevice(records, filter.deviceId).filter((record) => {
    if (filter.tab === 'sent' && record.direction !== 'send') return false
    if (filter.tab === 'received' && record.direction !== 'receive') return false
    if (!wanted) return true
    const texts = [record.name, record.deviceName, filter.displayDeviceName(record)]
    if (record.type === 'text') texts.push(record.content)
    return texts.some((text) => typeof text === 'string' && text.toLowerCase().includes(wanted))
  })
}

const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' })

function typeKey(record: HistoryRecord): string {
  if (record.type === 'text') return 'text'
  if (record.mimeType) return record.mimeType.toLowerCase()
  return extensionOf(record.name ?? '') || 'other'
}

export const timeOf = (record: HistoryRecord) =>
  record.timestamp instanceof Date ? record.timestamp.getTime() : (record.timestamp ?? 0)

export interface FilterDevice {
  id: string
  name: string
  boundAt?: Date
}

// The device filter's entries, one per id: the bound devices with their binding time, then devices
// known only from records with their newest record's time in its place; newest first.
export function deviceFilterOptions(bound: readonly FilterDevice[], records: readonly HistoryRecord[], unknownName: string): [string, string][] {
  const entries = new Map<string, { name: string; time: number }>()
  for (const device of bound) entries.set(device.id, { name: device.name, time: device.boundAt?.getTime() ?? 0 })
  const boundIds = new Set(entries.keys())
  for (const record of records) {
    const id = record.deviceId ?? ''
    if (boundIds.has(id)) continue
    const known = entries.get(id)
    const time = Math.max(known?.time ?? 0, timeOf(record))
    entries.set(id, { name: known?.name ?? (record.deviceName || unknownName), time })
  }
  return [...entries.entries()].sort(([, a], [, b]) => b.time - a.time).map(([id, { name }]) => [id, name])
}

// Records that arrived after the user's last sort choice stay on top, newest first, whatever
// field was chosen; "time" sorts everything by time.
export function sortRecords(
  records: readonly HistoryRecord[],
  field: SortField,
  direction: SortDirection,
  explicitSortTime: number,
): HistoryRecord[] {
  const sign = direction === 'asc' ? 1 : -1
  const byTimeThenId = (a: HistoryRecord, b: HistoryRecord) =>
    sign * (timeOf(a) - timeOf(b) || collator.compare(a.id, b.id))
  if (field === 'time') return [...records].sort(byTimeThenId)
  const fieldOrder = (a: HistoryRecord, b: HistoryRecord): number => {
    if (field === 'size') return (a.size ?? 0) - (b.size ?? 0)
    if (field === 'name') return collator.compare(a.name ?? '', b.name ?? '')
    return collator.compare(typeKey(a), typeKey(b))
  }
  const fresh = records.filter((record) => timeOf(record) >= explicitSortTime)
  const rest = records.filter((record) => timeOf(record) < explicitSortTime)
  fresh.sort((a, b) => timeOf(b) - timeOf(a) || collator.compare(b.id, a.id))
  rest.sort((a, b) => sign * fieldOrder(a, b) || byTimeThenId(a, b))
  return [...fresh, ...rest]
}

const sortFieldNames: readonly SortField[] = ['time', 'size', 'name', 'type']

// A stored sort field; anything else (or nothing) sorts by time.
export function readSortField(stored: string | null): SortField {
  return sortFieldNames.find((field) => field === stored) ?? 'time'
}

// Choosing the current field flips the direction; another field starts newest/largest first.
export function nextSort(current: { field: SortField; direction: SortDirection }, chosen: SortField) {
  if (chosen === current.field) return { field: chosen, direction: current.direction === 'desc' ? 'asc' : 'desc' } as const
  return { field: chosen, direction: 'desc' } as const
}

// How many records to show so that the one at `index` is among them.
export function shownCountFor(index: number): number {
  return Math.ceil((index + 1) / pageSize) * pageSize
}

const unsafeFolderCharacters = /[/\\:*?"<>|]/g

// Where a record's file is: its own path, else, for a received file, the storage folder's
// folder of its device.
export function resolvedFilePath(record: HistoryRecord, storagePath: string): string {
  if (record.filePath) return record.filePath
  if (record.direction !== 'receive' || !storagePath) return ''
  const name = record.name ?? ''
  const deviceFolder = (record.deviceId ?? '').replace(unsafeFolderCharacters, '_').trim()
  return deviceFolder ? `${storagePath}/${deviceFolder}/${name}` : `${storagePath}/${name}`
}

// The file a delete may hand to the native side, which decides what may go (the storage folder
// and what our own records name): the resolved path of a file record, else ''. A path with a ".."
// part is never handed on: a received name comes from the peer, and "../other-device/x" would
// stay inside the storage folder.
export function deletableFilePath(record: HistoryRecord, storagePath: string): string {
  if (record.type === 'text') return ''
  const path = resolvedFilePath(record, storagePath.trim())
  return path.split(/[/\\]+/).includes('..') ? '' : path
}
