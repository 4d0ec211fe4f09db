// What others sent here face to face: the items of the received list, the history record of a
// received text, and the list's search and grouping. No drawing here.
import type { TransferRecord } from '@/stores/transfers'
import { deviceCategory } from '@/utils/device'
import { isImageFile, isVideoFile } from '@/utils/file'

export interface F2fSender {
  name?: string
  type?: string
  platform?: string
  model?: string
}

export interface ReceivedItem {
  id: string
  transferId: string
  type: 'text' | 'image' | 'video' | 'file'
  name: string
  content?: string
  filePath?: string
  size: number
  sourceDeviceId: string
  sourceDeviceName: string
  sourceDeviceType?: string
  sourceDevicePlatform?: string
  sourceDeviceModel?: string
  timestamp: number
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')
const cut = (value: string, length: number, mark: string) => (value.length > length ? value.slice(0, length) + mark : value)
export const nearbyDeviceName = '附近设备'

function senderFields(payload: Record<string, unknown>, sender: F2fSender | undefined, translate: (text: string) => string) {
  return {
    sourceDeviceId: text(payload.sourceDeviceId),
    sourceDeviceName: sender?.name || text(payload.sourceDeviceName) || translate(nearbyDeviceName),
    sourceDeviceType: sender?.type,
    sourceDevicePlatform: sender?.platform,
    sourceDeviceModel: sender?.model,
  }
}

const timeOf = (payload: Record<string, unknown>, now: number) => (typeof payload.timestamp === 'number' ? payload.timestamp : now)

export function receivedText(payload: Record<string, unknown>, sender: F2fSender | undefined, now: number, translate: (text: string) => string): ReceivedItem {
  const content = text(payload.content)
  const timestamp = timeOf(payload, now)
  const id = text(payload.id) || `f2f-text-${now}`
  return {
    id,
    transferId: text(payload.transferId) || id,
    type: 'text',
    name: cut(content, 40, '...'),
    content,
    size: content.length,
    ...senderFields(payload, sender, translate),
    timestamp,
  }
}

export function receivedFile(payload: Record<string, unknown>, sender: F2fSender | undefined, now: number, translate: (text: string) => string): ReceivedItem {
  const name = text(payload.fileName) || translate('未知文件')
  const size = typeof payload.size === 'number' ? payload.size : typeof payload.fileSize === 'number' ? payload.fileSize : 0
  const id = text(payload.transferId) || `f2f-file-${now}`
  return {
    id,
    transferId: id,
    type: isImageFile(undefined, name) ? 'image' : isVideoFile(undefined, name) ? 'video' : 'file',
    name,
    filePath: text(payload.filePath) || undefined,
    size,
    ...senderFields(payload, sender, translate),
    timestamp: timeOf(payload, now),
  }
}

// The completed history record of a received text.
export function receivedTextRecord(item: ReceivedItem): TransferRecord {
  return {
    id: item.transferId,
    type: 'text',
    name: cut(item.content ?? '', 60, '…'),
    content: item.content,
    size: new TextEncoder().encode(item.content ?? '').length,
    status: 'completed',
    progress: 100,
    speed: 0,
    deviceId: item.sourceDeviceId || 'remote',
    deviceName: item.sourceDeviceName,
    deviceType: deviceCategory(item.sourceDeviceType),
    direction: 'receive',
    timestamp: new Date(item.timestamp),
    isF2f: true,
  }
}

export function searchReceived(items: readonly ReceivedItem[], search: string): ReceivedItem[] {
  const needle = search.trim().toLowerCase()
  if (!needle) return [...items]
  return items.filter((item) => [item.name, item.content, item.sourceDeviceName].some((field) => field?.toLowerCase().includes(needle)))
}

export interface ReceivedGroup {
  key: string
  sender: F2fSender
  items: ReceivedItem[]
  // The first item with a path, the one "所在文件夹" reveals.
  folderPath?: string
}

// One group per sender, in the order of their newest item.
export function groupReceived(items: readonly ReceivedItem[]): ReceivedGroup[] {
  const groups = new Map<string, ReceivedGroup>()
  for (const item of items) {
    const key = item.sourceDeviceId || item.sourceDeviceName || 'unknown'
    let group = groups.get(key)
    if (!group) {
      group = {
        key,
        sender: { name: item.sourceDeviceName, type: item.sourceDeviceType, platform: item.sourceDevicePlatform, model: item.sourceDeviceModel },
        items: [],
      }
      groups.set(key, group)
    }
    group.items.push(item)
    group.folderPath ??= item.filePath
  }
  return [...groups.values()]
}
