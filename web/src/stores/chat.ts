import { computed, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import { playNotificationSound, showMessageNotification } from '@/utils/notifications'
import { t } from '@/i18n/useLanguage'
import { useAppSettings } from './appSettings'
import { fireAndForget, isMainWindow, isRecord, makeId, readStoredJson, toDate } from './shared'

export type TransferStatus = 'pending' | 'uploading' | 'downloading' | 'paused' | 'completed' | 'failed' | 'cancelled'
export type SendStatus = 'sending' | 'sent' | 'failed'

export interface ChatMessage {
  id: string
  type: 'text' | 'file'
  content: string
  deviceId: string
  deviceName?: string
  direction: 'send' | 'receive'
  timestamp: Date
  filePath?: string
  fileSize?: number
  mimeType?: string
  transferId?: string
  transferStatus?: TransferStatus
  transferProgress?: number
  transferSpeed?: number
  transferredBytes?: number
  sendStatus?: SendStatus
  error?: string
  autoDestruct?: boolean
  autoDestructSeconds?: number
  autoDestructAt?: number
  imageWidth?: number
  imageHeight?: number
  linkMeta?: unknown
}

const defaultMessageLimit = 500
const terminalStatuses = new Set(['completed', 'failed', 'cancelled'])

// A set of ids that forgets its oldest half when it grows past its size.
export class SeenIdSet {
  private readonly ids = new Set<string>()
  constructor(
    readonly maxSize = 2000,
    readonly keepSize = 1000,
  ) {}
  // True when the id was new.
  add(id: string): boolean {
    if (this.ids.has(id)) return false
    this.ids.add(id)
    if (this.ids.size > this.maxSize) {
      let drop = this.maxSize - this.keepSize
      for (const old of this.ids) {
        if (drop-- <= 0) break
        this.ids.delete(old)
      }
    }
    return true
  }
  has(id: string): boolean {
    return this.ids.has(id)
  }
  get size(): number {
    return this.ids.size
  }
}

export function newMessageId(prefix = 'msg-'): string {
  return makeId(prefix)
}

// A resent file goes under a transfer id of its own, so the peer never mixes it with the first try.
export function newChatTransferId(): string {
  return makeId('chat-transfer-')
}

// The storage folder when none is stored: the documents folder's "Ombrelin".
const defaultStorageFolder = '~/Documents/Ombrelin'

// Whether an absolute path without ".." lies under the storage folder. A folder stored as "~/..."
// matches under any home folder, since the page does not know the home folder.
export function isInsideStorageFolder(path: string, folder: string): boolean {
  const normalized = path.replaceAll('\\', '/')
  const absolute = normalized.startsWith('/') || /^[A-Za-z]:\//.test(normalized)
  if (!absolute || normalized.split('/').some((part) => part === '..' || part === '.')) return false
  const base = folder.replaceAll('\\', '/').replace(/\/+$/, '')
  if (!base) return false
  if (base.startsWith('~/')) return /^\/.+/.test(normalized) && normalized.includes(`${base.slice(1)}/`)
  return normalized.startsWith(`${base}/`)
}

// The keys a message keeps in this page. A stored record carries every column of its row and of
// its file's, most of them empty; each slot and copy kept would cost every message of the history.
const storedKeys = [
  'filePath',
  'fileSize',
  'mimeType',
  'transferId',
  'transferStatus',
  'transferProgress',
  'transferSpeed',
  'transferredBytes',
  'sendStatus',
  'error',
  'autoDestructSeconds',
  'autoDestructAt',
  'imageWidth',
  'imageHeight',
  'linkMeta',
] as const satisfies readonly (keyof ChatMessage)[]

// A message read from the database makes its Date only when something reads it (the drawn page,
// the newest message of a device): a Date kept for every message of a long history would cost
// about as much as the rest of the message.
class StoredMessage {
  readonly #time: number
  constructor(time: number) {
    this.#time = time
  }
  get timestamp(): Date {
    return new Date(this.#time)
  }
}

// A stored record as the page keeps it: its text fields, then only the known keys that hold a value.
export function storedMessage(record: Record<string, unknown>, time = toDate(record.timestamp).getTime()): ChatMessage {
  const text = (value: unknown) => (typeof value === 'string' ? value : '')
  const fields: Omit<ChatMessage, 'timestamp'> = {
    id: text(record.id),
    type: record.type === 'file' ? 'file' : 'text',
    content: text(record.content),
    deviceId: text(record.deviceId),
    deviceName: typeof record.deviceName === 'string' ? record.deviceName : undefined,
    direction: record.direction === 'send' ? 'send' : 'receive',
  }
  const message = Object.assign(new StoredMessage(time), fields) as ChatMessage
  if (record.autoDestruct === true) message.autoDestruct = true
  const optional = message as unknown as Record<string, unknown>
  for (const key of storedKeys) {
    const value = record[key]
    if (value !== null && value !== undefined) optional[key] = value
  }
  return message
}

// The records of one device oldest first, read in one pass; sorted only when they came out of order.
function storedList(records: readonly unknown[]): ChatMessage[] {
  const list: ChatMessage[] = []
  let ordered = true
  let previous = -Infinity
  for (const record of records) {
    if (!isRecord(record)) continue
    const stamp = record.timestamp
    const time = typeof stamp === 'number' && Number.isFinite(stamp) ? stamp : toDate(stamp).getTime()
    if (time < previous) ordered = false
    previous = time
    list.push(storedMessage(record, time))
  }
  if (!ordered) list.sort((a, b) => a.timestamp.getTime() - b.timestamp.getTime())
  return list
}

function notificationBody(message: ChatMessage): string {
  if (message.type === 'file') return t('发送了文件: ') + message.content
  return message.content.length > 100 ? `${message.content.slice(0, 100)}...` : message.content
}

// The chat history of this page: one list per device, unread counts, drafts and the timers of
// self-destructing messages.
export const useChatStore = defineStore('chat', () => {
  const bridge = pageBridge()
  const settings = useAppSettings()
  const chatMessages = shallowRef<Record<string, ChatMessage[]>>({})
  const unreadCounts = shallowRef<Record<string, number>>({})
  const drafts = shallowRef<Record<string, string>>({})
  const activeDeviceId = shallowRef<string | undefined>()
  const seen = new SeenIdSet()
  const destructTimers = new Map<string, ReturnType<typeof setTimeout>>()

  const saveUnread = () => fireAndForget('db:kv:set', 'chat-unread', JSON.stringify(unreadCounts.value))

  function messageLimit(): number {
    try {
      return settings.get('chatMessageLimit') ?? defaultMessageLimit
    } catch (error) {
      console.error('[ChatStore] Failed to get chat message limit setting:', error)
      return defaultMessageLimit
    }
  }

  const getMessages = (deviceId: string): ChatMessage[] => chatMessages.value[deviceId] ?? []
  const getMessagesComputed = (deviceId: string) => computed(() => getMessages(deviceId))
  const getLastMessage = (deviceId: string): ChatMessage | undefined => getMessages(deviceId).at(-1)

  function addMessage(message: ChatMessage): boolean {
    if (!seen.add(message.id)) {
      console.log('[ChatStore] Duplicate message ignored:', message.id)
      return false
    }
    let list = [...getMessages(message.deviceId), message]
    const limit = messageLimit()
    if (list.length > limit) list = list.slice(list.length - limit)
    chatMessages.value = { ...chatMessages.value, [message.deviceId]: list }
    fireAndForget('db:chat:addMessage', message)
    bridge.send('chat-popup-new-message-sync', { deviceId: message.deviceId, message })
    if (message.direction === 'receive' && message.deviceId !== activeDeviceId.value) {
      unreadCounts.value = { ...unreadCounts.value, [message.deviceId]: (unreadCounts.value[message.deviceId] ?? 0) + 1 }
      saveUnread()
    }
    return true
  }

  function findMessage(deviceId: string, id: string, byTransfer = false): ChatMessage | undefined {
    return getMessages(deviceId).find((message) => message.id === id || (byTransfer && message.transferId === id))
  }

  // A changed message is a new object in a new list, so that whatever draws the list sees it change;
  // the copy takes the time along, which a stored message does not hold as a key of its own.
  function replaceMessage(deviceId: string, message: ChatMessage, changes: Partial<ChatMessage>): ChatMessage {
    const changed = { ...message, timestamp: message.timestamp, ...changes }
    chatMessages.value = { ...chatMessages.value, [deviceId]: getMessages(deviceId).map((item) => (item === message ? changed : item)) }
    return changed
  }

  // Only a file this device received completely, inside its storage folder, is ever deleted for
  // a message: never a file the user sent from elsewhere, nor a path a peer could have chosen.
  async function deleteFileOf(message: ChatMessage): Promise<void> {
    const path = message.filePath
    if (message.type !== 'file' || !path || message.direction !== 'receive' || message.transferStatus !== 'completed') return
    const stored = await bridge.invoke('db:kv:get', 'storagePath').catch(() => null)
    if (!isInsideStorageFolder(path, typeof stored === 'string' && stored ? stored : defaultStorageFolder)) return
    await bridge.invoke('delete-file', path, { forcePermanent: message.autoDestruct === true }).catch(() => {})
  }

  function removeMessage(id: string, deviceId: string, deleteFile = true): void {
    const message = findMessage(deviceId, id)
    if (!message) return
    if (deleteFile) void deleteFileOf(message)
    const timer = destructTimers.get(id)
    if (timer !== undefined) clearTimeout(timer)
    destructTimers.delete(id)
    chatMessages.value = { ...chatMessages.value, [deviceId]: getMessages(deviceId).filter((item) => item.id !== id) }
    fireAndForget('db:chat:deleteMessage', id)
    bridge.send('chat-popup-delete-message-sync', { deviceId, messageId: id, deleteFile: false })
  }

  function updateMessageTransferStatus(
    id: string,
    deviceId: string,
    status?: TransferStatus,
    progress?: number,
    speed?: number,
    transferred?: number,
    error?: string,
  ): void {
    const found = findMessage(deviceId, id, true)
    if (!found) return
    const changes: Partial<ChatMessage> = {}
    if (status !== undefined) changes.transferStatus = status
    if (progress !== undefined) changes.transferProgress = progress
    if (speed !== undefined) changes.transferSpeed = speed
    if (transferred !== undefined) changes.transferredBytes = transferred
    if (status === 'failed') changes.error = error || t('传输失败')
    else if (status === 'completed' || status === 'uploading' || status === 'downloading') changes.error = undefined
    const message = replaceMessage(deviceId, found, changes)
    bridge.send('chat-popup-update-message-sync', {
      deviceId,
      messageId: message.id,
      updates: {
        transferStatus: message.transferStatus,
        transferProgress: message.transferProgress,
        transferSpeed: message.transferSpeed,
        transferredBytes: message.transferredBytes,
        error: message.error,
      },
    })
    if (status && terminalStatuses.has(status)) {
      fireAndForget('db:chat:updateMessage', message.id, { transferStatus: status, error: message.error })
    }
  }

  function updateMessageSendStatus(id: string, deviceId: string, status: SendStatus, error?: string): void {
    const found = findMessage(deviceId, id)
    if (!found) return
    const message = replaceMessage(deviceId, found, { sendStatus: status, error: status === 'failed' ? error || t('发送失败') : undefined })
    bridge.send('chat-popup-update-message-sync', {
      deviceId,
      messageId: id,
      updates: { sendStatus: status, error: message.error },
    })
    fireAndForget('db:chat:updateMessage', id, { sendStatus: status, error: message.error })
  }

  function scheduleAutoDestruct(message: ChatMessage): void {
    if (!message.autoDestruct || !message.autoDestructSeconds) return
    const old = destructTimers.get(message.id)
    if (old !== undefined) clearTimeout(old)
    const delay =
      message.autoDestructAt !== undefined
        ? Math.max(0, message.autoDestructAt - Date.now())
        : message.autoDestructSeconds * 1000
    destructTimers.set(
      message.id,
      setTimeout(() => {
        destructTimers.delete(message.id)
        removeMessage(message.id, message.deviceId, true)
      }, delay),
    )
  }

  function clearMessages(deviceId: string, deleteFiles = false): void {
    if (deleteFiles) {
      for (const message of getMessages(deviceId)) void deleteFileOf(message)
    }
    const next = { ...chatMessages.value }
    delete next[deviceId]
    chatMessages.value = next
    fireAndForget('db:chat:clearDevice', deviceId)
  }

  function clearAllMessages(): void {
    chatMessages.value = {}
    fireAndForget('db:chat:clearAll')
  }

  const getUnreadCount = (deviceId: string) => unreadCounts.value[deviceId] ?? 0
  const totalUnread = computed(() => Object.values(unreadCounts.value).reduce((sum, count) => sum + count, 0))

  function clearUnreadForDevice(deviceId: string | undefined): void {
    if (!deviceId || getUnreadCount(deviceId) <= 0) return
    unreadCounts.value = { ...unreadCounts.value, [deviceId]: 0 }
    saveUnread()
  }

  function clearAllUnread(): void {
    if (!Object.values(unreadCounts.value).some((count) => count > 0)) return
    unreadCounts.value = Object.fromEntries(Object.keys(unreadCounts.value).map((id) => [id, 0]))
    saveUnread()
  }

  function setActiveDevice(deviceId: string | undefined): void {
    activeDeviceId.value = deviceId || undefined
    if (deviceId) clearUnreadForDevice(deviceId)
  }

  const getDraft = (deviceId: string) => drafts.value[deviceId] ?? ''
  function setDraft(deviceId: string, text: string): void {
    const next = { ...drafts.value }
    if (text) next[deviceId] = text
    else delete next[deviceId]
    drafts.value = next
  }

  async function importFromBrowserStorage(): Promise<void> {
    try {
      if (await bridge.invoke('db:kv:get', 'chat-migrated')) return
      const storage = bridge.storage
      const data: Record<string, unknown> = {}
      const messages = readStoredJson('chat-messages')
      if (messages !== undefined) data.chatMessages = messages
      const unread = storage.getItem('chat-unread')
      const pinned = storage.getItem('chat-pinned-devices')
      if (unread !== null || pinned !== null) {
        const kv: Record<string, string> = {}
        if (unread !== null) kv['chat-unread'] = unread
        if (pinned !== null) kv['chat-pinned-devices'] = pinned
        data.kv = kv
      }
      if (Object.keys(data).length > 0) await bridge.invoke('db:migrate:fromLocalStorage', data)
      await bridge.invoke('db:kv:set', 'chat-migrated', '1')
      for (const key of ['chat-messages', 'chat-unread', 'chat-pinned-devices']) storage.removeItem(key)
      console.log('[ChatStore] Migration from localStorage completed')
    } catch (error) {
      console.error('[ChatStore] Migration failed:', error)
    }
  }

  async function loadFromDatabase(): Promise<void> {
    try {
      const all = await bridge.invoke('db:chat:getAll')
      const lists: Record<string, ChatMessage[]> = {}
      if (isRecord(all)) {
        for (const [deviceId, records] of Object.entries(all)) {
          if (Array.isArray(records)) lists[deviceId] = storedList(records)
        }
      }
      const unreadText = await bridge.invoke('db:kv:get', 'chat-unread')
      const unread = typeof unreadText === 'string' && unreadText ? JSON.parse(unreadText) : undefined
      chatMessages.value = lists
      if (isRecord(unread)) {
        unreadCounts.value = Object.fromEntries(
          Object.entries(unread).filter((entry): entry is [string, number] => typeof entry[1] === 'number' && entry[1] >= 0),
        )
      }
    } catch (error) {
      console.error('[ChatStore] Failed to load from database:', error)
    }
  }

  function restoreDestructTimers(): void {
    const now = Date.now()
    for (const list of Object.values(chatMessages.value)) {
      for (const message of list) {
        if (!message.autoDestruct || message.autoDestructAt === undefined) continue
        if (message.autoDestructAt <= now) removeMessage(message.id, message.deviceId, true)
        else scheduleAutoDestruct(message)
      }
    }
  }

  function receive(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.id !== 'string' || typeof payload.sourceDeviceId !== 'string') return
    const deviceId = payload.sourceDeviceId
    if (payload.type === 'recall') {
      console.log('[ChatStore] Recall message received, removing:', payload.id)
      removeMessage(payload.id, deviceId, true)
      return
    }
    const seconds = typeof payload.autoDestructSeconds === 'number' ? payload.autoDestructSeconds : undefined
    const autoDestruct = payload.autoDestruct === true
    const message: ChatMessage = {
      id: payload.id,
      type: payload.type === 'file' ? 'file' : 'text',
      content: typeof payload.content === 'string' ? payload.content : '',
      fileSize: typeof payload.fileSize === 'number' ? payload.fileSize : undefined,
      filePath: typeof payload.filePath === 'string' ? payload.filePath : undefined,
      mimeType: typeof payload.mimeType === 'string' ? payload.mimeType : undefined,
      transferId: typeof payload.transferId === 'string' ? payload.transferId : undefined,
      autoDestruct: autoDestruct || undefined,
      autoDestructSeconds: seconds,
      deviceId,
      deviceName: typeof payload.sourceDeviceName === 'string' ? payload.sourceDeviceName : undefined,
      direction: 'receive',
      timestamp: toDate(payload.timestamp),
      transferStatus: payload.type === 'file' ? 'completed' : undefined,
      autoDestructAt: autoDestruct && seconds ? Date.now() + seconds * 1000 : undefined,
    }
    if (!addMessage(message)) return
    if (isMainWindow() && (!bridge.hasFocus() || activeDeviceId.value !== deviceId)) {
      playNotificationSound()
      showMessageNotification(message.deviceName || t('新消息'), notificationBody(message), () => {
        bridge.send('navigate-to-chat', { deviceId })
        bridge.invoke('window-show').catch(() => {})
      })
    }
    if (message.autoDestruct && message.autoDestructSeconds) scheduleAutoDestruct(message)
  }

  const started = (async () => {
    bridge.on('chat-message-received', receive)
    console.log('[ChatStore] Global message listener set up')
    await importFromBrowserStorage()
    await loadFromDatabase()
    restoreDestructTimers()
  })()

  return {
    chatMessages,
    unreadCounts,
    drafts,
    activeDeviceId,
    totalUnread,
    started,
    getMessages,
    getMessagesComputed,
    getLastMessage,
    addMessage,
    removeMessage,
    updateMessageTransferStatus,
    updateMessageSendStatus,
    scheduleAutoDestruct,
    clearMessages,
    clearAllMessages,
    getUnreadCount,
    clearUnreadForDevice,
    clearAllUnread,
    setActiveDevice,
    getDraft,
    setDraft,
    loadFromDatabase,
  }
})
