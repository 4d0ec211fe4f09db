import { defineStore } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import { useDeviceStore } from '@/stores/devices'
import { isRecord } from '@/stores/shared'
import { useFileSend, useTransferService } from './transferService'

// Sends what the user copies on this computer to every bound device that is online. What was
// copied is never logged: only its kind and size.
export const useClipboardSync = defineStore('clipboardSync', () => {
  const bridge = pageBridge()
  let registered = false

  async function broadcast(payload: unknown): Promise<void> {
    try {
      const online = useDeviceStore().boundDevices.filter((device) => device.status === 'online')
      if (online.length === 0 || !isRecord(payload)) return
      const service = useTransferService()
      const options = { isClipboardSync: true, noHistory: service.isSkipClipboardHistoryEnabled() }
      if (payload.type === 'files' && Array.isArray(payload.files)) {
        const files = payload.files.filter((path): path is string => typeof path === 'string' && path !== '')
        if (files.length === 0) return
        console.log(`[ClipboardSync] Sending ${files.length} copied file(s) to ${online.length} device(s)`)
        await useFileSend()
          .sendFilePathsToDevices(
            files,
            online.map((device) => device.id),
            options,
          )
          .catch((error) => console.error('[ClipboardSync] File send error:', error))
      } else if (payload.type === 'text' && typeof payload.text === 'string' && payload.text !== '') {
        console.log(`[ClipboardSync] Sending copied text (${payload.text.length} characters) to ${online.length} device(s)`)
        for (const device of online) {
          service.sendText(payload.text, device.id, options).catch((error) => console.error('[ClipboardSync] Text send error:', device.id, error))
        }
      }
    } catch (error) {
      console.error('[ClipboardSync] Broadcast error:', error)
    }
  }

  // Registers the listener once; later calls do nothing.
  function setup(): void {
    if (registered) return
    registered = true
    bridge.on('clipboard-changed', (payload) => void broadcast(payload))
    console.log('[ClipboardSync] Ready')
  }

  return { setup }
})
