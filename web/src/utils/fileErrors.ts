import { t, type TranslationKey } from '@/i18n/useLanguage'
import { errorText } from './ipc'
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
