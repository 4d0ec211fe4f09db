import { defineStore } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import { t } from '@/i18n/useLanguage'
import { deviceCategory, deviceDisplayName } from '@/utils/device'
import { formatBytes, formatSpeed } from '@/utils/format'
import { isF2fItem } from '@/utils/items'
import { mimeTypeFromName } from '@/utils/mime'
import { peerFailureText } from '@/utils/peerProtocol'
import { playNotificationSound, showMessageNotification } from '@/utils/notifications'
import { tips } from '@/utils/tips'
import { appConfirm } from '@/utils/appConfirm'
import { useAppSettings } from '@/stores/appSettings'
import { useChatStore, type TransferStatus } from '@/stores/chat'
import { defaultPeerPort, useDeviceStore, type Device } from '@/stores/devices'
import { useTransferStore, type TransferRecord } from '@/stores/transfers'
import { isRecord, makeId } from '@/stores/shared'

export interface SendOptions {
  // The transfer stays out of the history.
  noHistory?: boolean
  // Ids of the clipboard form, so that one clipboard change sent to several devices gets distinct ids.
  isClipboardSync?: boolean
}

export const mapDeviceType = deviceCategory
export const generateId = () => makeId('transfer_', 9, '_')
export const clipboardId = () => makeId('clipboard-')
export const formatFileSize = formatBytes
export { formatSpeed }

// The base name of a path with either separator.
export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? ''
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length
const shorten = (text: string, length: number) => (text.length > length ? `${text.slice(0, length)}…` : text)

// The text of a progress event's error: "error" itself, else its "code".
function errorCodeOf(event: Record<string, unknown>): string | undefined {
  if (typeof event.error === 'string') return event.error
  if (isRecord(event.error) && typeof event.error.code === 'string') return event.error.code
  return undefined
}

const chatStatuses = new Set(['completed', 'failed', 'cancelled', 'paused'])

// The ends of the service's subscriptions in this page.
const pageListeners: { progress?: () => void; receivedText?: () => void } = {}

// The main window's one way to send files and texts to a bound device, and the place where every
// "transfer-progress" event and received text becomes a transfer record.
export const useTransferService = defineStore('transferService', () => {
  const bridge = pageBridge()
  const settings = useAppSettings()
  const transfers = useTransferStore()
  const devices = useDeviceStore()

  const isSkipClipboardHistoryEnabled = () => settings.get('skipClipboardHistory') === true
  const autoWrite = () => settings.get('autoWriteReceivedToClipboard') === true

  function baseRecord(device: Device, id: string, patch: Partial<TransferRecord>): TransferRecord {
    return {
      id,
      type: 'file',
      name: '',
      size: 0,
      status: 'pending',
      progress: 0,
      speed: 0,
      deviceId: device.id,
      deviceName: deviceDisplayName(device),
      deviceType: mapDeviceType(device.type),
      direction: 'send',
      timestamp: new Date(),
      ...patch,
    }
  }

  // The refusing device asks to be unbound here too; not awaited by the send.
  async function handleUnboundError(device: Device): Promise<void> {
    const name = deviceDisplayName(device)
    const clearData = await appConfirm(
      t('"{name}" 已将您的设备移出其绑定列表，发送失败。\n是否同时解绑该设备？', { name }),
      '已被解除绑定',
      {
        confirmButtonText: '解绑',
        danger: true,
        closeOnClickModal: false,
        checkboxText: '同时清空与该设备的聊天记录、传输记录和对应文件',
        checkboxDefaultChecked: true,
        returnChecked: true,
      },
    ).catch(() => undefined)
    if (clearData === undefined) return
    devices.unbindDevice(device.id)
    if (clearData) devices.clearDeviceData(device.id)
    tips.success(t(clearData ? '已解绑 {name}，并清空相关数据' : '已解绑 {name}', { name }))
  }

  async function sendFilesByPath(
    filePaths: string[],
    deviceId: string,
    onIds?: (ids: string[]) => void,
    options: SendOptions = {},
  ): Promise<string[]> {
    const device = devices.boundDevices.find((item) => item.id === deviceId)
    if (!device) {
      tips.error('目标设备未找到')
      throw new Error('Device not found')
    }
    const ids = filePaths.map(() => (options.isClipboardSync ? clipboardId() : generateId()))
    filePaths.forEach((path, at) => {
      const id = ids[at]!
      const name = baseName(path) || 'unknown'
      const record = baseRecord(device, id, {
        name,
        mimeType: mimeTypeFromName(name),
        filePath: path,
        noHistory: options.noHistory,
        isF2f: isF2fItem(id),
      })
      if (options.noHistory) return
      transfers.addTransfer(record)
      transfers.updateTransfer(id, { status: 'uploading' })
    })
    onIds?.([...ids])
    const live = (id: string) => {
      const record = transfers.getTransferById(id)
      return record && record.status !== 'completed' ? record : undefined
    }
    try {
      const reply = await bridge.invoke('send-files', device.ip, device.port ?? defaultPeerPort, filePaths, ids)
      const answer = isRecord(reply) ? reply : {}
      if (answer.unbound === true) {
        for (const id of ids) if (live(id)) transfers.updateTransfer(id, { status: 'failed', error: peerFailureText('AUTH_NOT_BOUND') })
        void handleUnboundError(device)
        throw new Error('AUTH_NOT_BOUND')
      }
      const results = Array.isArray(answer.results) ? answer.results : []
      let failedOtherwise = 0
      results.forEach((result, at) => {
        if (!isRecord(result) || result.success === true) return
        const id = ids[at]
        const error = typeof result.error === 'string' ? result.error : undefined
        if (error !== 'TRANSFER_CANCELLED') failedOtherwise += 1
        const record = id ? live(id) : undefined
        if (!record || !id) return
        if (error === 'TRANSFER_CANCELLED') transfers.updateTransfer(id, { status: 'cancelled' })
        else if (record.status !== 'cancelled') transfers.updateTransfer(id, { status: 'failed', error: peerFailureText(error) })
      })
      if (results.length > 0 && failedOtherwise === results.length) throw new Error('TRANSFER_FAILED')
      return ids
    } catch (error) {
      console.error('[TransferService] Send files error:', error)
      throw error
    }
  }

  const isUnboundText = (text: unknown) => typeof text === 'string' && (text.includes('AUTH_NOT_BOUND') || text.includes('unbound'))

  async function sendText(text: string, deviceId: string, options: SendOptions = {}): Promise<void> {
    const device = devices.boundDevices.find((item) => item.id === deviceId)
    if (!device) throw new Error('Device not found')
    const id = options.isClipboardSync ? clipboardId() : generateId()
    const record = baseRecord(device, id, {
      type: 'text',
      name: shorten(text, 50),
      content: text,
      size: utf8Length(text),
      status: 'uploading',
      noHistory: options.noHistory,
      isF2f: isF2fItem(id),
    })
    if (!options.noHistory) transfers.addTransfer(record)
    const fail = (shown: string): never => {
      if (!options.noHistory) transfers.updateTransfer(id, { status: 'failed', error: shown })
      throw new Error(shown)
    }
    let reply: unknown
    try {
      reply = await bridge.invoke('send-text-to-device', device.ip, device.port ?? defaultPeerPort, text, deviceId)
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error)
      if (isUnboundText(message)) void handleUnboundError(device)
      return fail(peerFailureText(message))
    }
    const answer = isRecord(reply) ? reply : {}
    if (answer.success === true) {
      if (!options.noHistory) transfers.updateTransfer(id, { status: 'completed', progress: 100 })
      return
    }
    const reason = typeof answer.error === 'string' ? answer.error : answer.code
    if (
      answer.unbound === true ||
      answer.code === 'AUTH_NOT_BOUND' ||
      ['AUTH_NOT_BOUND', 'Device is not bound', 'unbound'].includes(answer.error as string)
    ) {
      void handleUnboundError(device)
    }
    return fail(peerFailureText(reason))
  }

  function onProgress(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.id !== 'string') return
    const event = payload
    const id = payload.id
    const code = errorCodeOf(event)
    const fromPeer = typeof event.sourceDeviceId === 'string' && event.sourceDeviceId !== ''
    const status = typeof event.status === 'string' ? event.status : ''
    const number = (value: unknown) => (typeof value === 'number' ? value : undefined)
    if (fromPeer && code === 'AUTH_NOT_BOUND') {
      transfers.removeTransfer(id)
      return
    }
    if (id.startsWith('chat-transfer-')) {
      const chat = useChatStore()
      const mapped = (chatStatuses.has(status) ? status : 'uploading') as TransferStatus
      for (const deviceId of Object.keys(chat.chatMessages)) {
        chat.updateMessageTransferStatus(
          id,
          deviceId,
          mapped,
          number(event.progress),
          number(event.speed),
          number(event.transferred),
          mapped === 'failed' ? peerFailureText(code) : undefined,
        )
      }
      return
    }
    const filePath = typeof event.filePath === 'string' && event.filePath ? event.filePath : undefined
    // A received file goes on this device's clipboard whether or not it gets a record (a clipboard
    // file kept out of the history has none, nor has one whose first event is its completion).
    if (fromPeer && status === 'completed' && filePath && autoWrite()) {
      bridge.invoke('copy-file-to-clipboard', filePath).catch((error) => console.error('[TransferService] copy-file-to-clipboard failed:', error))
    }
    const record = transfers.getTransferById(id)
    if (record) {
      const total = number(event.total) ?? 0
      if (record.size === 0 && total > 0) transfers.updateTransfer(id, { size: total })
      transfers.updateProgress(id, number(event.progress) ?? record.progress, number(event.speed) ?? 0)
      if (status === 'completed') {
        transfers.updateTransfer(id, {
          status: 'completed',
          progress: 100,
          size: total > 0 ? total : record.size,
          name: typeof event.fileName === 'string' && event.fileName ? event.fileName : record.name,
          filePath: filePath ?? record.filePath,
        })
      } else if (status === 'failed') {
        transfers.updateTransfer(id, { status: 'failed', error: peerFailureText(code) })
      } else if (status === 'cancelled') {
        transfers.updateTransfer(id, { status: 'cancelled', cancelledByPeer: event.cancelledByPeer === true })
      }
      return
    }
    if (fromPeer && (status === 'transferring' || status === 'completed')) {
      const peerId = event.sourceDeviceId as string
      const device = devices.boundDevices.find((item) => item.id === peerId)
      const name = (filePath && baseName(filePath)) || (typeof event.fileName === 'string' ? event.fileName : '')
      transfers.addTransfer({
        id,
        type: 'file',
        name,
        size: number(event.total) ?? 0,
        mimeType: mimeTypeFromName(name),
        status: status === 'completed' ? 'completed' : 'downloading',
        progress: number(event.progress) ?? 0,
        speed: number(event.speed) ?? 0,
        deviceId: peerId,
        deviceName: (device && deviceDisplayName(device)) || t('远程设备'),
        deviceType: device ? mapDeviceType(device.type) : undefined,
        direction: 'receive',
        filePath,
        timestamp: new Date(),
        noHistory: id.startsWith('clipboard-') ? isSkipClipboardHistoryEnabled() : false,
        isF2f: isF2fItem(id),
      })
    }
  }

  function onReceivedText(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.content !== 'string') return
    const text = payload.content
    const writeToClipboard = autoWrite()
    if (writeToClipboard) {
      bridge.invoke('set-clipboard-content', text).catch((error) => console.error('[TransferService] set-clipboard-content failed:', error))
    }
    const transferId = typeof payload.transferId === 'string' && payload.transferId ? payload.transferId : undefined
    const direct =
      payload.isDirectSend === true ||
      (transferId !== undefined && !transferId.startsWith('clipboard-') && !transferId.startsWith('clip_'))
    if (writeToClipboard && isSkipClipboardHistoryEnabled() && !direct) return
    const peerId = typeof payload.sourceDeviceId === 'string' && payload.sourceDeviceId ? payload.sourceDeviceId : 'remote'
    const device = devices.boundDevices.find((item) => item.id === peerId)
    const id = transferId ?? makeId('text_recv_', 9, '_')
    transfers.addTransfer({
      id,
      type: 'text',
      name: shorten(text, 60),
      content: text,
      size: utf8Length(text),
      status: 'completed',
      progress: 100,
      speed: 0,
      deviceId: peerId,
      deviceName: (device && deviceDisplayName(device)) || t('远程设备'),
      deviceType: device ? mapDeviceType(device.type) : undefined,
      direction: 'receive',
      timestamp: new Date(),
      isF2f: isF2fItem(id),
    })
    if (!bridge.hasFocus()) {
      playNotificationSound()
      showMessageNotification(t('收到文本'), shorten(text, 60), () => {
        bridge.send('navigate-to-history', { transferId: id })
        bridge.invoke('window-show').catch(() => {})
      })
    }
  }

  // One listener of each per page: a service set up again replaces the earlier one's.
  pageListeners.progress?.()
  pageListeners.receivedText?.()
  pageListeners.progress = bridge.on('transfer-progress', onProgress)
  pageListeners.receivedText = bridge.on('received-text-transfer', onReceivedText)

  return { sendFilesByPath, sendText, isSkipClipboardHistoryEnabled, handleUnboundError, mapDeviceType, generateId, formatFileSize, formatSpeed }
})

// Sends paths to one or several online bound devices, one device after the other.
export function useFileSend() {
  const devices = useDeviceStore()
  const service = useTransferService()
  const online = (id: string) => devices.boundDevices.find((device) => device.id === id && device.status === 'online')

  async function sendFilePathsToDevice(filePaths: string[], deviceId: string): Promise<string[] | undefined> {
    if (filePaths.length === 0 || !online(deviceId)) return undefined
    return service.sendFilesByPath(filePaths, deviceId)
  }

  async function sendFilePathsToDevices(filePaths: string[], deviceIds: string[], options: SendOptions = {}): Promise<void> {
    if (filePaths.length === 0) return
    for (const device of devices.boundDevices.filter((item) => item.status === 'online' && deviceIds.includes(item.id))) {
      try {
        await service.sendFilesByPath(filePaths, device.id, undefined, options)
      } catch (error) {
        console.error('[useFileSend] sendFilePathsToDevices error:', device.id, error)
      }
    }
  }

  return { sendFilePathsToDevice, sendFilePathsToDevices }
}

// The confirmation before a running transfer is cancelled; the store follows the "cancelled"
// progress event that comes back.
export async function confirmCancelTransfer(transferId: string): Promise<void> {
  const confirmed = await appConfirm(`${t('确定要取消此次传输吗？')}\n${t('已传输的部分将被丢弃。')}`, '取消传输', {
    confirmButtonText: '取消传输',
    cancelButtonText: '继续传输',
    danger: true,
  })
    .then(() => true)
    .catch(() => false)
  if (!confirmed) return
  pageBridge()
    .invoke('cancel-transfer', transferId)
    .catch((error) => console.error('[TransferService] cancel-transfer failed:', error))
}
