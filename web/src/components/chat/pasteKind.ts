import { mimeTypeFromName } from '@/utils/mime'
import type { PasteData } from './usePasteConfirm'

// What the paste confirmation asks about: an image when a preview came with the paste or the one
// path names an image (then that file is the preview), else files.
export function pasteData(filePaths: string[], imagePreview: string | undefined, fileUrl: (path: string) => string): PasteData {
  if (imagePreview) return { type: 'image', filePaths, imagePreview }
  const only = filePaths.length === 1 ? filePaths[0] : undefined
  const name = only?.split(/[\\/]/).pop() ?? ''
  if (only && mimeTypeFromName(name).startsWith('image/')) return { type: 'image', filePaths, imagePreview: fileUrl(only) }
  return { type: 'files', filePaths }
}
