// Sending what the clipboard holds to one device of the radar, after the user agreed in the paste
// confirmation. Clipboard text is never logged.
import type { Device } from '@/stores/devices'
import type { PasteContent } from '@/utils/clipboard'
import type { TipMessage } from '@/utils/tips'
import type { PasteData } from '@/components/chat/usePasteConfirm'

export interface ClipboardSendDeps {
  // The device among the radar's devices, else undefined.
  device: (id: string) => Device | undefined
  displayName: (device: Device) => string
  read: () => Promise<PasteContent>
  // Opens the paste confirmation for `device`; true once the user agreed.
  ask: (data: PasteData, device: Device) => Promise<boolean>
  sendFiles: (paths: string[], deviceId: string) => Promise<unknown>
  sendText: (text: string, deviceId: string) => Promise<unknown>
  tell: Record<'warning' | 'info' | 'success' | 'error', (message: TipMessage) => unknown>
  translate: (key: '已发送至') => string
}

// What the confirmation asks about: an image only when the clipboard came with an image preview.
export function clipboardPasteData(content: Extract<PasteContent, { type: 'files' }>): PasteData {
  return content.imagePreview
    ? { type: 'image', filePaths: content.filePaths, imagePreview: content.imagePreview }
    : { type: 'files', filePaths: content.filePaths }
}

export function createClipboardSend(deps: ClipboardSendDeps): (deviceId: string) => Promise<void> {
  return async (deviceId) => {
    const device = deps.device(deviceId)
    if (!device || device.status !== 'online') {
      deps.tell.warning('目标设备不在线')
      return
    }
    try {
      const content = await deps.read()
      if (content.type === 'files') {
        if (await deps.ask(clipboardPasteData(content), device)) await deps.sendFiles(content.filePaths, deviceId)
      } else if (content.type === 'text' && content.text.trim()) {
        if (!(await deps.ask({ type: 'text', filePaths: [], text: content.text }, device))) return
        await deps.sendText(content.text, deviceId)
        deps.tell.success(`${deps.translate('已发送至')} ${deps.displayName(device)}`)
      } else {
        deps.tell.info('剪切板为空')
      }
    } catch (error) {
      console.error('[Dashboard] Manual paste error:', error)
      deps.tell.error({ title: '发送失败', subTitle: String(error instanceof Error ? error.message : error) })
    }
  }
}

// Ctrl+V, or Command+V on a Mac, without other modifiers.
export const isPasteShortcut = (event: KeyboardEvent) =>
  event.key.toLowerCase() === 'v' && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey
