import { computed, markRaw, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import { playNotificationSound, showMessageNotification } from '@/utils/notifications'
import { t } from '@/i18n/useLanguage'
import { deleteFileLogged, deleteFileOrTell } from '@/utils/fileErrors'
import { tips } from '@/utils/tips'
import { useAppSettings } from './appSettings'
import { fireAndForget, isMainWindow, isRecord, makeId, toDate } from './shared'
import { importOldData, keepLeftovers, keepUnreadable, notStoredOf, readOldKey, splitRecords } from './oldStorage'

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
// The newest messages of each device read first at start, two pages of the chat list, so that a
// conversation shows before the rest of its history is read.
export const firstReadSize = 60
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

// The fields most messages leave empty. A message read from the database keeps those it has in
// one side object, so that the common fields stay a fixed, small record.
const rareKeys = [
  'filePath',
  'fileSize',
  'mimeType',
  'transferId',
  'transferProgress',
  'transferSpeed',
  'transferredBytes',
  'error',
  'autoDestructSeconds',
  'autoDestructAt',
  'imageWidth',
  'imageHeight',
  'linkMeta',
] as const satisfies readonly (keyof ChatMessage)[]
type RareFields = Partial<Pick<ChatMessage, (typeof rareKeys)[number]>>

// Every key of a message, in the order a plain copy lists them.
const messageKeys = [
  'id',
  'type',
  'content',
  'deviceId',
  'deviceName',
  'direction',
  'timestamp',
  'transferStatus',
  'sendStatus',
  'autoDestruct',
  ...rareKeys,
] as const satisfies readonly (keyof ChatMessage)[]

const sendStatuses: readonly (SendStatus | undefined)[] = [undefined, 'sending', 'sent', 'failed']
const transferStatuses: readonly (TransferStatus | undefined)[] = [
  undefined,
  'pending',
  'uploading',
  'downloading',
  'paused',
  'completed',
  'failed',
  'cancelled',
]

function statusIndex<T>(statuses: readonly (T | undefined)[], value: unknown): number {
  const index = statuses.indexOf(value as T)
  return index < 0 ? 0 : index
}

// A millisecond time does not fit a small integer, and a number that does not is a boxed number
// of its own for every message: a stored message keeps the time in two parts, the low one packed
// with the small fields into one small integer (bits 0-19 the time, 20 and up the flags).
const timeSplit = 1_000_000
const flagShift = 20
const isFile = 1 << flagShift
const isSent = 2 << flagShift
const sendShift = flagShift + 2
const transferShift = flagShift + 4
const destructs = 1 << (flagShift + 7)

// The device of a conversation as its messages share it.
interface Peer {
  readonly deviceId: string
  readonly deviceName: string | undefined
}

// What a stored message keeps beside its own slots: the shared device, or, when the message has
// rare fields, an object with them whose prototype is the shared device. A file saved under its
// own name keeps only its folder, shared with the other files of that folder.
type MessageSide = Peer & RareFields & { readonly folder?: string }

// A message read from the database. A history holds thousands of them, so each is one fixed record
// of five small slots; the other fields are read through the prototype, and the Date is made when
// something reads it. Plain fields rather than private ones, so that a message reached through a
// reactive proxy still reads.
class StoredMessage {
  constructor(
    readonly id: string,
    readonly content: string,
    readonly packed: number,
    readonly timeHigh: number,
    readonly side: MessageSide,
  ) {}

  get type(): ChatMessage['type'] {
    return this.packed & isFile ? 'file' : 'text'
  }
  get direction(): ChatMessage['direction'] {
    return this.packed & isSent ? 'send' : 'receive'
  }
  get sendStatus(): SendStatus | undefined {
    return sendStatuses[(this.packed >> sendShift) & 3]
  }
  get transferStatus(): TransferStatus | undefined {
    return transferStatuses[(this.packed >> transferShift) & 7]
  }
  get autoDestruct(): boolean | undefined {
    return this.packed & destructs ? true : undefined
  }
  get deviceId(): string {
    return this.side.deviceId
  }
  get deviceName(): string | undefined {
    return this.side.deviceName
  }
  get time(): number {
    return this.timeHigh * timeSplit + (this.packed & (isFile - 1))
  }
  get timestamp(): Date {
    return new Date(this.time)
  }
  get filePath(): string | undefined {
    const folder = this.side.folder
    return folder === undefined ? this.side.filePath : folder + this.content
  }
  // What JSON and a copy see: the message's fields, not its slots.
  toJSON(): ChatMessage {
    return plainMessage(this as unknown as ChatMessage)
  }
}

// A stored message never changes (a change replaces it), so a reactive list or state that holds it
// leaves it as it is instead of making a proxy for each message it touches.
markRaw(StoredMessage.prototype)

for (const key of rareKeys) {
  if (key === 'filePath') continue
  Object.defineProperty(StoredMessage.prototype, key, {
    get(this: StoredMessage) {
      return this.side[key]
    },
  })
}

// A message as a plain object with only the fields that hold a value.
export function plainMessage(message: ChatMessage): ChatMessage {
  const copy: Record<string, unknown> = {}
  for (const key of messageKeys) {
    const value = message[key]
    if (value !== undefined) copy[key] = value
  }
  return copy as unknown as ChatMessage
}

// What the messages of one load share: device records and repeated texts (folders, types).
class SharedParts {
  private readonly peers = new Map<string, Peer>()
  private readonly texts = new Map<string, string>()
  private last: Peer | undefined

  peer(deviceId: string, deviceName: string | undefined): Peer {
    if (this.last?.deviceId === deviceId && this.last.deviceName === deviceName) return this.last
    const key = `${deviceName === undefined ? 0 : 1}${deviceName ?? ''}\u0000${deviceId}`
    let peer = this.peers.get(key)
    if (!peer) {
      peer = { deviceId, deviceName }
      this.peers.set(key, peer)
    }
    this.last = peer
    return peer
  }

  text(value: string): string {
    const known = this.texts.get(value)
    if (known !== undefined) return known
    this.texts.set(value, value)
    return value
  }
}

// The folder of a path that ends in the file's own name, with its last separator.
function folderOf(path: string, name: string): string | undefined {
  if (!name || path.length <= name.length || !path.endsWith(name)) return undefined
  const separator = path[path.length - name.length - 1]
  return separator === '/' || separator === '\\' ? path.slice(0, path.length - name.length) : undefined
}

function sideOf(record: Record<string, unknown>, content: string, peer: Peer, shared: SharedParts): MessageSide {
  let side: Record<string, unknown> | undefined
  for (const key of rareKeys) {
    let value = record[key]
    if (value === null || value === undefined) continue
    side ??= Object.create(peer) as Record<string, unknown>
    if (key === 'filePath' && typeof value === 'string') {
      const folder = folderOf(value, content)
      if (folder !== undefined) {
        side.folder = shared.text(folder)
        continue
      }
    }
    if (key === 'mimeType' && typeof value === 'string') value = shared.text(value)
    side[key] = value
  }
  return (side ?? peer) as MessageSide
}

// A stored record as the page keeps it: the known fields that hold a value and none of the others.
export function storedMessage(
  record: Record<string, unknown>,
  time = toDate(record.timestamp).getTime(),
  shared = new SharedParts(),
): ChatMessage {
  const text = (value: unknown) => (typeof value === 'string' ? value : '')
  const high = Math.floor(time / timeSplit)
  const packed =
    (time - high * timeSplit) |
    (record.type === 'file' ? isFile : 0) |
    (record.direction === 'send' ? isSent : 0) |
    (statusIndex(sendStatuses, record.sendStatus) << sendShift) |
    (statusIndex(transferStatuses, record.transferStatus) << transferShift) |
    (record.autoDestruct === true ? destructs : 0)
  const content = text(record.content)
  const peer = shared.peer(text(record.deviceId), typeof record.deviceName === 'string' ? record.deviceName : undefined)
  const message = new StoredMessage(text(record.id), content, packed, high, sideOf(record, content, peer, shared))
  return message as unknown as ChatMessage
}

// The records of one device oldest first, read in one pass; sorted only when they came out of order.
// The self-destructing ones are also added to `destructing`, so that nothing walks the lists again.
function storedList(records: readonly unknown[], shared: SharedParts, destructing: ChatMessage[]): ChatMessage[] {
  const list: ChatMessage[] = []
  let ordered = true
  let previous = -Infinity
  for (const record of records) {
    if (!isRecord(record)) continue
    const stamp = record.timestamp
    const time = typeof stamp === 'number' && Number.isFinite(stamp) ? stamp : toDate(stamp).getTime()
    if (time < previous) ordered = false
    previous = time
    const message = storedMessage(record, time, shared)
    list.push(message)
    if (message.autoDestruct) destructing.push(message)
  }
  if (!ordered) list.sort((a, b) => (a as unknown as StoredMessage).time - (b as unknown as StoredMessage).time)
  return list
}

// When the store reads the rest of the history: once the page has drawn a frame and gone idle
// after it; a page that draws no frames (a hidden window) goes on after a second.
export const historyTiming = { afterNextPaint }

function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 1000)
    const done = () => {
      clearTimeout(fallback)
      resolve()
    }
    const idle = () => (typeof requestIdleCallback === 'function' ? requestIdleCallback(done, { timeout: 500 }) : setTimeout(done))
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(idle))
    else idle()
  })
}

// A chat cleared while the history loads: whether the clear took the files, and the messages whose
// files are no longer its business (those it had on screen and those added since).
interface ClearedChat {
  readonly deleteFiles: boolean
  readonly handled: Set<string>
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

  // Only the main window writes the stored counts and the history: a pop-up's counts start from
  // what it loaded when it opened and never see main's clears, and its copy of a message would
  // replace main's later changes of it.
  const writer = isMainWindow()
  const saveUnread = () => {
    if (writer) fireAndForget('db:kv:set', 'chat-unread', JSON.stringify(unreadCounts.value))
  }

  // Set while the history is read: what is removed meanwhile must not come back with it, the
  // messages a chat cleared meanwhile had before its clear do not come back, and their files only
  // the whole history knows go once it is in (when the clear took the files), and the unread counts
  // raised before the stored ones are read are added to them (and saved) then.
  let loading = false
  const removedWhileLoading = new Set<string>()
  const clearedWhileLoading = new Map<string, ClearedChat>()
  let countsKnown = false
  let unreadWhileLoading: Record<string, number> = {}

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
    clearedWhileLoading.get(message.deviceId)?.handled.add(message.id)
    let list = [...getMessages(message.deviceId), message]
    const limit = messageLimit()
    if (list.length > limit) list = list.slice(list.length - limit)
    chatMessages.value = { ...chatMessages.value, [message.deviceId]: list }
    if (writer) fireAndForget('db:chat:addMessage', message)
    bridge.send('chat-popup-new-message-sync', { deviceId: message.deviceId, message })
    if (message.direction === 'receive' && message.deviceId !== activeDeviceId.value) {
      unreadCounts.value = { ...unreadCounts.value, [message.deviceId]: (unreadCounts.value[message.deviceId] ?? 0) + 1 }
      if (!countsKnown) unreadWhileLoading[message.deviceId] = (unreadWhileLoading[message.deviceId] ?? 0) + 1
      else saveUnread()
    }
    return true
  }

  function findMessage(deviceId: string, id: string, byTransfer = false): ChatMessage | undefined {
    return getMessages(deviceId).find((message) => message.id === id || (byTransfer && message.transferId === id))
  }

  // A changed message is a new object in a new list, so that whatever draws the list sees it change;
  // the copy is a plain one, as a stored message keeps most of its fields off its own keys.
  function replaceMessage(deviceId: string, message: ChatMessage, changes: Partial<ChatMessage>): ChatMessage {
    const changed = { ...plainMessage(message), ...changes }
    chatMessages.value = { ...chatMessages.value, [deviceId]: getMessages(deviceId).map((item) => (item === message ? changed : item)) }
    return changed
  }

  // The file of a file message goes with it, before its record: the native side deletes a file
  // outside the storage folder only while one of our records names it. A sent file goes only when
  // the user asks (`sentToo`): a peer's recall takes out only what it sent us. A file that stays
  // is told to the user.
  async function deleteFileOf(message: ChatMessage, sentToo: boolean, tell = true): Promise<boolean> {
    if (message.type !== 'file' || !message.filePath) return true
    if (message.direction === 'send' && !sentToo) return true
    const options = { forcePermanent: message.autoDestruct === true }
    return tell ? deleteFileOrTell(message.filePath, message.content, options) : deleteFileLogged(message.filePath, options)
  }

  function removeMessage(id: string, deviceId: string, deleteFile = true, sentToo = deleteFile): void {
    if (loading) removedWhileLoading.add(id)
    const message = findMessage(deviceId, id)
    if (!message) return
    const fileGone = deleteFile ? deleteFileOf(message, sentToo) : Promise.resolve()
    const timer = destructTimers.get(id)
    if (timer !== undefined) clearTimeout(timer)
    destructTimers.delete(id)
    chatMessages.value = { ...chatMessages.value, [deviceId]: getMessages(deviceId).filter((item) => item.id !== id) }
    void fileGone.then(() => fireAndForget('db:chat:deleteMessage', id))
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

  // The received files go before the records, and those that stay are counted in one tip. A
  // message added once the clear began is stored again after the records went. While the history
  // loads, the files of the older messages only the whole history knows go once it is in.
  function clearMessages(deviceId: string, deleteFiles = false): void {
    const messages = getMessages(deviceId)
    const next = { ...chatMessages.value }
    delete next[deviceId]
    chatMessages.value = next
    if (loading && !clearedWhileLoading.has(deviceId)) {
      clearedWhileLoading.set(deviceId, { deleteFiles, handled: new Set(messages.map((message) => message.id)) })
    }
    void deleteReceivedFiles(deleteFiles ? messages : []).then(() => {
      fireAndForget('db:chat:clearDevice', deviceId)
      const addedSince = getMessages(deviceId)
      if (writer && addedSince.length > 0) fireAndForget('db:chat:addMessages', addedSince)
    })
  }

  async function deleteReceivedFiles(messages: readonly ChatMessage[]): Promise<void> {
    const received = messages.filter((message) => message.direction === 'receive')
    const outcomes = await Promise.all(received.map((message) => deleteFileOf(message, false, false)))
    const failed = outcomes.filter((deleted) => !deleted).length
    if (failed > 0) tips.warning(t('{count} 个文件未能删除', { count: failed }))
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

  // The old browser storage, once. Answers whether it handed old messages to the database. What
  // does not parse, and what the database could not store, stays in browser storage; a failure
  // leaves everything there and the mark unset, for the next start.
  async function importFromBrowserStorage(): Promise<boolean> {
    let handedMessages = false
    try {
      if (await bridge.invoke('db:kv:get', 'chat-migrated')) return false
      const storage = bridge.storage
      const data: Record<string, unknown> = {}
      const old = readOldKey('chat-messages')
      // Per conversation: its records (sent) and what is no record (kept).
      const conversations: Record<string, { records: Record<string, unknown>[]; others: unknown[] }> = {}
      const keptConversations: Record<string, unknown> = {}
      if (old.kind === 'unreadable' || (old.kind === 'read' && !isRecord(old.value))) {
        keepUnreadable('chat-messages', '[ChatStore]')
      } else if (old.kind === 'read') {
        for (const [deviceId, list] of Object.entries(old.value as Record<string, unknown>)) {
          if (Array.isArray(list)) conversations[deviceId] = splitRecords(list)
          else keptConversations[deviceId] = list
        }
        data.chatMessages = Object.fromEntries(Object.entries(conversations).map(([deviceId, { records }]) => [deviceId, records]))
      }
      const kv: Record<string, string> = {}
      for (const key of ['chat-unread', 'chat-pinned-devices']) {
        const text = storage.getItem(key)
        if (text !== null) kv[key] = text
      }
      if (Object.keys(kv).length > 0) data.kv = kv
      handedMessages = data.chatMessages !== undefined
      const notStored = Object.keys(data).length > 0 ? await importOldData(data) : {}
      if (old.kind === 'read' && isRecord(old.value)) {
        const refused = isRecord(notStored.chatMessages) ? notStored.chatMessages : {}
        let count = Object.keys(keptConversations).length
        for (const [deviceId, { records, others }] of Object.entries(conversations)) {
          const kept = [...others, ...notStoredOf(records, notStored.chatMessages === true || refused[deviceId])]
          if (kept.length > 0) keptConversations[deviceId] = kept
          count += kept.length
        }
        keepLeftovers('chat-messages', keptConversations, count, '[ChatStore]')
      }
      const refusedKeys = Array.isArray(notStored.kv) ? notStored.kv : []
      for (const key of Object.keys(kv)) {
        if (refusedKeys.includes(key)) console.warn(`[ChatStore] The old "${key}" could not be imported; it stays in browser storage`)
        else storage.removeItem(key)
      }
      await bridge.invoke('db:kv:set', 'chat-migrated', '1')
      console.log('[ChatStore] Migration from localStorage completed')
    } catch (error) {
      console.error('[ChatStore] Migration failed:', error)
    }
    return handedMessages
  }


  // The lists as read, with what changed while they were read: a message added meanwhile is newer
  // than the read and stays (it keeps its live state when the read has it too), a message removed
  // meanwhile stays removed, and of a chat cleared meanwhile only what came after the clear stays.
  function mergeLoaded(lists: Record<string, ChatMessage[]>): Record<string, ChatMessage[]> {
    const merged: Record<string, ChatMessage[]> = {}
    for (const [deviceId, list] of Object.entries(lists)) {
      if (clearedWhileLoading.has(deviceId)) continue
      const live = new Map(getMessages(deviceId).map((message) => [message.id, message]))
      const kept = list.filter((message) => !removedWhileLoading.has(message.id)).map((message) => live.get(message.id) ?? message)
      const readIds = new Set(list.map((message) => message.id))
      merged[deviceId] = [...kept, ...getMessages(deviceId).filter((message) => !readIds.has(message.id))]
    }
    for (const [deviceId, list] of Object.entries(chatMessages.value)) {
      if (!(deviceId in merged) && list.length > 0) merged[deviceId] = list
    }
    return merged
  }

  // Takes in the history `reading` answers; answers the lists as read and their self-destructing
  // messages not removed meanwhile.
  async function takeIn(reading: Promise<unknown>): Promise<{ lists: Record<string, ChatMessage[]>; due: ChatMessage[] }> {
    const destructing: ChatMessage[] = []
    const lists: Record<string, ChatMessage[]> = {}
    try {
      const all = await reading
      const shared = new SharedParts()
      if (isRecord(all)) {
        for (const [deviceId, records] of Object.entries(all)) {
          if (Array.isArray(records)) lists[deviceId] = storedList(records, shared, destructing)
        }
      }
      chatMessages.value = mergeLoaded(lists)
    } catch (error) {
      console.error('[ChatStore] Failed to load from database:', error)
    }
    return { lists, due: destructing.filter((message) => !removedWhileLoading.has(message.id) && !clearedWhileLoading.has(message.deviceId)) }
  }

  // The stored unread counts, with those raised before they were read added (and saved).
  async function readCounts(): Promise<void> {
    try {
      const unreadText = await bridge.invoke('db:kv:get', 'chat-unread')
      const unread = typeof unreadText === 'string' && unreadText ? JSON.parse(unreadText) : undefined
      if (isRecord(unread)) {
        const counts = Object.fromEntries(
          Object.entries(unread).filter((entry): entry is [string, number] => typeof entry[1] === 'number' && entry[1] >= 0),
        )
        for (const [deviceId, added] of Object.entries(unreadWhileLoading)) counts[deviceId] = (counts[deviceId] ?? 0) + added
        unreadCounts.value = counts
      }
    } catch (error) {
      console.error('[ChatStore] Failed to load from database:', error)
    } finally {
      countsKnown = true
      if (Object.keys(unreadWhileLoading).length > 0) saveUnread()
      unreadWhileLoading = {}
    }
  }

  // Takes in the whole history `reading` answers (a new read by default) and ends the load: of the
  // chats cleared meanwhile, the files of the messages only this read knows go when the clear took
  // the files. Answers the self-destructing messages it loaded.
  async function loadFromDatabase(reading: Promise<unknown> = bridge.invoke('db:chat:getAll')): Promise<ChatMessage[]> {
    loading = true
    const { lists, due } = await takeIn(reading)
    if (!countsKnown) await readCounts()
    loading = false
    removedWhileLoading.clear()
    for (const [deviceId, { deleteFiles, handled }] of clearedWhileLoading) {
      if (deleteFiles) void deleteReceivedFiles((lists[deviceId] ?? []).filter((message) => !handled.has(message.id)))
    }
    clearedWhileLoading.clear()
    return due
  }

  function restoreDestructTimers(messages: readonly ChatMessage[]): void {
    const now = Date.now()
    for (const message of messages) {
      if (message.autoDestructAt === undefined) continue
      if (message.autoDestructAt <= now) removeMessage(message.id, message.deviceId, true)
      else scheduleAutoDestruct(message)
    }
  }

  function receive(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.id !== 'string' || typeof payload.sourceDeviceId !== 'string') return
    const deviceId = payload.sourceDeviceId
    if (payload.type === 'recall') {
      console.log('[ChatStore] Recall message received, removing:', payload.id)
      removeMessage(payload.id, deviceId, true, false)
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
    if (!bridge.hasFocus() || activeDeviceId.value !== deviceId) {
      playNotificationSound()
      showMessageNotification(message.deviceName || t('新消息'), notificationBody(message), () => {
        bridge.send('navigate-to-chat', { deviceId })
        bridge.invoke('window-show').catch(() => {})
      })
    }
    if (message.autoDestruct && message.autoDestructSeconds) scheduleAutoDestruct(message)
  }

  // The start: the newest messages of each device are asked for at once, so that the read runs
  // while the page builds itself, and shown with the unread counts; the whole history is read once
  // the page has drawn them. A first start that hands old messages over reads only the whole.
  // Resolves once the whole history is in.
  const started = (async () => {
    loading = true
    bridge.on('chat-message-received', receive)
    console.log('[ChatStore] Global message listener set up')
    const newest = bridge.invoke('db:chat:getAll', firstReadSize)
    newest.catch(() => {})
    const handedMessages = await importFromBrowserStorage()
    if (!handedMessages) {
      restoreDestructTimers((await takeIn(newest)).due)
      await readCounts()
      await historyTiming.afterNextPaint()
    }
    restoreDestructTimers(await loadFromDatabase())
    console.log('[ChatStore] History loaded')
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
