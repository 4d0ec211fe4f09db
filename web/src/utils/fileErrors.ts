import { t, type TranslationKey } from '@/i18n/useLanguage'
import { errorText, invoke } from './ipc'
import { tips } from './tips'

export function missingFileText(kind: string): TranslationKey {
  return kind === 'image' ? '图片不存在' : '文件不存在'
}

export interface FileErrorOptions {
  missingKind?: string
  notFoundMsg?: TranslationKey
  fallbackMsg?: TranslationKey
}

// A failed file operation as a tip: the native side answers FILE_NOT_FOUND for a missing path.
export function reportFileError(error: unknown, options: FileErrorOptions = {}): void {
  const kind = options.missingKind ?? 'file'
  const notFound = options.notFoundMsg ?? missingFileText(kind)
  const fallback = options.fallbackMsg ?? '操作失败'
  if (errorText(error).includes('FILE_NOT_FOUND')) {
    tips.error(notFound)
    return
  }
  console.error(t(fallback), error)
  tips.error(fallback)
}

// Deletes a file the user asked to delete with a message or record; resolves whether it went (the
// native side refuses a file that is neither in the storage folder nor named by one of our
// records, or cannot delete it). Call it before the record goes.
export async function deleteFileLogged(path: string, options: { forcePermanent?: boolean } = {}): Promise<boolean> {
  let failure: unknown
  try {
    const reply = (await invoke('delete-file', path, { forcePermanent: options.forcePermanent === true })) as { success?: unknown; error?: unknown } | null
    if (reply?.success !== false) return true
    failure = reply.error
  } catch (error) {
    failure = error
  }
  console.error('Failed to delete file:', errorText(failure))
  return false
}

// The same, telling the user when the file stays.
export async function deleteFileOrTell(path: string, name: string, options: { forcePermanent?: boolean } = {}): Promise<boolean> {
  const deleted = await deleteFileLogged(path, options)
  if (!deleted) tips.warning(t('文件未能删除：{name}', { name: name || path }))
  return deleted
}
