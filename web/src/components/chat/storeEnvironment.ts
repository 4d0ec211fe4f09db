// The chat area's environment on the page's stores; each window says how a message leaves.
import { useAppSettings } from '@/stores/appSettings'
import { useChatStore } from '@/stores/chat'
import { defaultPeerPort, useDeviceStore } from '@/stores/devices'
import { useFavoriteDialog, useFavoriteStore } from '@/stores/favorites'
import { itemKind } from '@/utils/items'
import { tips } from '@/utils/tips'
import type { ChatEnvironment } from './chatEnvironment'
import type { ChatMessage } from './chatMessage'

export function storeChatEnvironment(removeMessage: ChatEnvironment['removeMessage']): ChatEnvironment {
  const chat = useChatStore()
  const devices = useDeviceStore()
  const favorites = useFavoriteStore()
  const settings = useAppSettings()
  const favoriteOf = (message: ChatMessage) => favorites.getFavoriteByOriginal(message.id)

  return {
    getDraft: (deviceId) => chat.getDraft(deviceId),
    setDraft: (deviceId, text) => chat.setDraft(deviceId, text),
    peerAddress: (deviceId) => {
      const device = devices.boundDevices.find((item) => item.id === deviceId)
      return device?.ip ? { ip: device.ip, port: device.port ?? defaultPeerPort } : undefined
    },
    removeMessage,
    markTransferCancelled: (message) => chat.updateMessageTransferStatus(message.id, message.deviceId, 'cancelled'),
    isFavorite: (message) => favoriteOf(message) !== undefined,
    toggleFavorite: (message) => {
      const existing = favoriteOf(message)
      if (existing) {
        favorites.removeFavorite(existing.id)
        tips.success('已取消收藏')
        return
      }
      const kind = itemKind({ type: message.type, content: message.content, name: message.content, mimeType: message.mimeType })
      useFavoriteDialog().openAdd({
        type: kind,
        title: message.type === 'file' ? message.content : [...message.content].slice(0, 50).join(''),
        content: message.content,
        filePath: message.filePath,
        fileSize: message.fileSize,
        mimeType: message.mimeType,
        direction: message.direction,
        sourceDeviceId: message.deviceId,
        sourceDeviceName: message.deviceName,
        originalMessageId: message.id,
      })
    },
    deletePermanently: () => settings.get('deletePermanently') === true,
    storagePath: () => settings.get('storagePath') ?? '',
  }
}
