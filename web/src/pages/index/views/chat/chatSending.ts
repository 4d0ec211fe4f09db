// How the chat view sends texts and files to a bound device and resends failed ones.
import { pageBridge } from '@/bridge/pageBridge'
import { t } from '@/i18n/useLanguage'
import { mimeTypeFromName } from '@/utils/mime'
import { peerFailureText } from '@/utils/peerProtocol'
import { errorText } from '@/utils/ipc'
import { folderListing } from '@/utils/folderListing'
import { tips } from '@/utils/tips'
import { deviceDisplayName } from '@/utils/device'
import { useChatStore } from '@/stores/chat'
import { defaultPeerPort, useDeviceStore, type Device } from '@/stores/devices'
import { useTransferService } from '@/services/transferService'
import { makeChatId, type ChatMessage } from '@/components/chat/chatMessage'

export interface TextOptions {
  autoDestruct?: boolean
  seconds?: number
}

interface PeerReply {
  success?: boolean
  reason?: unknown
  error?: unknown
}

const asReply = (value: unknown): PeerReply => (value && typeof value === 'object' ? (value as PeerReply) : {})
const target = (device: Device) => ({ targetIP: device.ip, targetPort: device.port ?? defaultPeerPort })

export function useChatSending() {
  const bridge = pageBridge()
  const chat = useChatStore()
  const devices = useDeviceStore()
  const offerUnbind = (device: Device) => void useTransferService().handleUnboundError(device)

  async function sendText(device: Device, text: string, options: TextOptions = {}): Promise<void> {
    if (device.status !== 'online') {
      tips.warning('设备不在线，无法发送消息')
      return
    }
    const now = Date.now()
    const burn = options.autoDestruct === true && (options.seconds ?? 0) > 0
    const message: ChatMessage = {
      id: makeChatId('msg-', now),
      type: 'text',
      content: text,
      deviceId: device.id,
      deviceName: deviceDisplayName(device),
      direction: 'send',
      timestamp: new Date(now),
      sendStatus: 'sending',
      ...(burn ? { autoDestruct: true, autoDestructSeconds: options.seconds, autoDestructAt: now + (options.seconds ?? 0) * 1000 } : {}),
    }
    chat.addMessage(message)
    if (burn) chat.scheduleAutoDestruct(message)
    try {
      const reply = asReply(
        await bridge.invoke('send-chat-message', {
          ...target(device),
          message: {
            id: message.id,
            type: 'text',
            content: text,
            timestamp: now,
            ...(burn ? { autoDestruct: true, autoDestructSeconds: options.seconds } : {}),
          },
        }),
      )
      if (reply.success) {
        chat.updateMessageSendStatus(message.id, device.id, 'sent')
      } else if (reply.reason === 'AUTH_NOT_BOUND') {
        chat.updateMessageSendStatus(message.id, device.id, 'failed', peerFailureText(reply.reason))
        offerUnbind(device)
      } else {
        chat.updateMessageSendStatus(message.id, device.id, 'failed', peerFailureText(reply.reason ?? reply.error))
      }
    } catch (error) {
      console.error('[Chat] Send text failed:', error)
      chat.updateMessageSendStatus(message.id, device.id, 'failed', peerFailureText(errorText(error)))
    }
  }

  async function sendOneFile(device: Device, path: string, size: number, transferId?: string): Promise<void> {
    const name = path.replace(/\\/g, '/').split('/').pop() || 'unknown'
    const id = makeChatId('msg-file-')
    const transfer = transferId ?? makeChatId('chat-transfer-')
    const mimeType = mimeTypeFromName(name)
    chat.addMessage({
      id,
      type: 'file',
      content: name,
      deviceId: device.id,
      deviceName: deviceDisplayName(device),
      direction: 'send',
      timestamp: new Date(),
      filePath: path,
      fileSize: size,
      mimeType,
      transferId: transfer,
      transferStatus: 'uploading',
      transferProgress: 0,
    })
    const fail = (text: string) => chat.updateMessageTransferStatus(id, device.id, 'failed', undefined, undefined, undefined, text)
    try {
      const reply = asReply(await bridge.invoke('send-file', device.ip, device.port ?? defaultPeerPort, path, transfer))
      if (reply.success) {
        chat.updateMessageTransferStatus(id, device.id, 'completed', 100)
        const notice = asReply(
          await bridge.invoke('send-chat-message', {
            ...target(device),
            message: { id, type: 'file', content: name, timestamp: Date.now(), fileSize: size, mimeType, transferId: transfer },
          }),
        )
        if (notice.reason === 'AUTH_NOT_BOUND') offerUnbind(device)
      } else if (reply.error === 'AUTH_NOT_BOUND' || reply.reason === 'AUTH_NOT_BOUND') {
        fail(peerFailureText('AUTH_NOT_BOUND'))
        offerUnbind(device)
      } else {
        fail(peerFailureText(reply.error ?? reply.reason))
      }
    } catch (error) {
      console.error('[Chat] Send file error:', error)
      fail(peerFailureText(errorText(error)))
    }
  }

  async function fileStat(path: string): Promise<{ isDirectory?: boolean; size?: number } | undefined> {
    try {
      const stat = await bridge.invoke('get-file-stat', path)
      return stat && typeof stat === 'object' ? (stat as { isDirectory?: boolean; size?: number }) : undefined
    } catch {
      return undefined
    }
  }

  async function sendPaths(device: Device, paths: readonly string[], transferId?: string): Promise<void> {
    for (const path of paths) {
      const stat = await fileStat(path)
      if (!stat?.isDirectory) {
        await sendOneFile(device, path, Number(stat?.size) || 0, transferId)
        continue
      }
      const { files, leftOut } = folderListing(await bridge.invoke('list-directory-files', path).catch(() => []))
      if (files.length === 0 && leftOut === 0) {
        tips.warning('文件夹为空')
        continue
      }
      tips.info(t('正在发送文件夹中 {count} 个文件', { count: files.length }))
      if (leftOut > 0) tips.warning(t('文件夹中另有 {count} 个文件未发送：文件夹超过 10000 个文件或 32 层子文件夹', { count: leftOut }))
      for (const file of files) await sendOneFile(device, file, Number((await fileStat(file))?.size) || 0)
    }
  }

  // Resends a sent message as a new one; a file keeps its transfer id, so the receiver resumes
  // from the chunks it already holds. `scroll` (to the bottom) runs once the old message is gone,
  // before the send, and again after it; an offline device stops before either.
  async function resend(message: ChatMessage, ask: () => Promise<boolean>, scroll: () => void = () => {}): Promise<void> {
    if (message.direction !== 'send') return
    const device = devices.getDeviceById(message.deviceId)
    if (!device) return
    if (!(await ask())) return
    if (device.status !== 'online') {
      tips.warning('设备不在线，无法发送')
      return
    }
    chat.removeMessage(message.id, message.deviceId, false)
    scroll()
    if (message.type === 'text') {
      await sendText(device, message.content, { autoDestruct: message.autoDestruct, seconds: message.autoDestructSeconds })
    } else if (message.filePath) {
      await sendPaths(device, [message.filePath], message.transferId)
    }
    scroll()
  }

  return { sendText, sendPaths, resend }
}
