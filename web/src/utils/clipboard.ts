import { ipc, invoke } from './ipc'
import { itemKind, type ItemKind, type ItemLike } from './items'
import { reportFileError } from './fileErrors'
import { tips } from './tips'

export async function writeClipboardText(text: string): Promise<boolean> {
  if (ipc()) {
    try {
      await invoke('set-clipboard-content', text)
      return true
    } catch (error) {
      console.error('Native clipboard write failed:', error)
    }
  }
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text)
      return true
    } catch (error) {
      console.error('Web clipboard write failed:', error)
    }
  }
  // The hidden text area leaves the page whatever the copy does.
  const area = document.createElement('textarea')
  try {
    area.value = text
    Object.assign(area.style, { position: 'fixed', left: '-9999px', top: '-9999px' })
    document.body.appendChild(area)
    area.select()
    return document.execCommand('copy')
  } catch (error) {
    console.error('execCommand clipboard write failed:', error)
    return false
  } finally {
    area.remove()
  }
}

export interface CopyableItem extends ItemLike {
  filePath?: string
}

const copiedTextTips: Record<ItemKind, string> = {
  link: '链接已复制',
  file: '已复制文件名',
  image: '已复制图片名称',
  text: '文本已复制',
}

export async function copyItem(
  item: CopyableItem,
  { showTips = true }: { showTips?: boolean } = {},
): Promise<{ kind: ItemKind; copiedAs: 'file' | 'text'; copied: boolean }> {
  const kind = itemKind(item)
  try {
    if ((kind === 'file' || kind === 'image') && item.filePath) {
      await invoke('copy-file-to-clipboard', item.filePath)
      if (showTips) tips.success(kind === 'image' ? '已复制图片' : '已复制文件')
      return { kind, copiedAs: 'file', copied: true }
    }
    const copied = await writeClipboardText(item.content || item.name || '')
    if (showTips) {
      if (copied) tips.success(copiedTextTips[kind])
      else tips.error('复制失败')
    }
    return { kind, copiedAs: 'text', copied }
  } catch (error) {
    if (showTips) {
      if (kind === 'file' || kind === 'image') {
        reportFileError(error, { missingKind: kind, fallbackMsg: kind === 'image' ? '复制图片失败' : '复制文件失败' })
      } else {
        tips.error('复制失败')
      }
    }
    throw error
  }
}

export type PasteContent =
  | { type: 'files'; filePaths: string[]; imagePreview?: string }
  | { type: 'text'; filePaths: []; text: string }
  | { type: 'empty'; filePaths: [] }

export async function readClipboardForPaste(): Promise<PasteContent> {
  try {
    const reply = (await invoke('get-clipboard-files')) as { success?: boolean; filePaths?: unknown; imagePreview?: string } | null
    const paths = Array.isArray(reply?.filePaths) ? reply.filePaths.filter((path): path is string => typeof path === 'string') : []
    if (reply?.success && paths.length > 0) {
      return { type: 'files', filePaths: paths, imagePreview: reply.imagePreview || undefined }
    }
  } catch (error) {
    console.error('[Clipboard Util] Error invoking get-clipboard-files:', error)
  }
  try {
    const reply = await invoke('get-clipboard-content')
    const text = typeof reply === 'string' ? reply : (reply as { text?: unknown } | null)?.text
    if (typeof text === 'string' && text !== '') return { type: 'text', filePaths: [], text }
  } catch (error) {
    console.error('[Clipboard Util] Error invoking get-clipboard-content:', error)
  }
  return { type: 'empty', filePaths: [] }
}
