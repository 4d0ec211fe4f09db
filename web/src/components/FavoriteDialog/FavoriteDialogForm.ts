import type { Favorite, FavoriteData, FavoriteType, LinkMetaData } from '@/stores/favorites'
import { looksLikeMarkdown } from '@/utils/markdown'
import { containsLink, extractFirstUrl } from '@/utils/links'

// What the form keeps of where a favorite came from, as the favorite itself keeps it.
type FavoriteOrigin = Pick<
  Favorite,
  | 'filePath'
  | 'fileSize'
  | 'mimeType'
  | 'sourceDeviceId'
  | 'sourceDeviceName'
  | 'direction'
  | 'originalMessageId'
  | 'originalTransferId'
>

export interface FavoriteForm extends FavoriteOrigin {
  mode: 'text' | 'file'
  type: FavoriteType
  content: string
  note: string
  groupId: string
}

const sizeUnits = ['B', 'KB', 'MB', 'GB']

// A chosen file's size: two decimals at most, in units of 1,024 up to GB.
export function favoriteFileSize(bytes: number): string {
  if (!(bytes > 0)) return '0 B'
  const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), sizeUnits.length - 1)
  return `${Math.round((bytes / 1024 ** index) * 100) / 100} ${sizeUnits[index]}`
}

const imageTypes: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
  tiff: 'image/tiff',
  heic: 'image/heic',
  heif: 'image/heif',
}

// The MIME type of a chosen file: images by their extension, anything else as bytes.
export function chosenFileType(name: string): string {
  const dot = name.lastIndexOf('.')
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : ''
  return Object.hasOwn(imageTypes, extension) ? imageTypes[extension]! : 'application/octet-stream'
}

export const baseNameOf = (path: string) => path.split(/[\\/]/).pop() ?? ''

// The form at opening: from the edited favorite, else from the prefill, else an empty text.
export function openingForm(editItem?: Favorite, prefill?: Partial<FavoriteData>): FavoriteForm {
  const source: Partial<FavoriteData> = editItem ?? prefill ?? {}
  const type = source.type ?? 'custom'
  return {
    mode: type === 'file' || type === 'image' ? 'file' : 'text',
    type,
    content: source.content ?? '',
    note: editItem ? (editItem.note ?? '') : '',
    groupId: editItem ? (editItem.groupId ?? '') : '',
    filePath: source.filePath,
    fileSize: source.fileSize,
    mimeType: source.mimeType,
    sourceDeviceId: source.sourceDeviceId,
    sourceDeviceName: source.sourceDeviceName,
    direction: source.direction,
    originalMessageId: source.originalMessageId,
    originalTransferId: source.originalTransferId,
  }
}

export function canSave(form: FavoriteForm): boolean {
  return form.mode === 'file' ? Boolean(form.filePath) : form.content.trim() !== ''
}

// What a save writes, apart from the group's colour: Markdown is marked as such, and a text or
// custom favorite with an address in it becomes a link.
export function savedFields(form: FavoriteForm): Pick<Favorite, 'title' | 'content' | 'type' | 'mimeType'> & { linkMeta?: LinkMetaData } {
  const content = form.content.trim()
  const markdown = looksLikeMarkdown(content)
  let type = form.type
  let linkMeta: LinkMetaData | undefined
  if (!markdown && (type === 'text' || type === 'custom') && containsLink(content)) {
    type = 'link'
    linkMeta = { url: extractFirstUrl(content) ?? content }
  }
  return { title: form.content.slice(0, 50), content, type, linkMeta, mimeType: markdown ? 'text/markdown' : form.mimeType }
}

// Nothing to save: an empty custom text, or a file favorite without its file.
export function nothingToSave(form: FavoriteForm): boolean {
  const empty = form.content.trim() === ''
  return (empty && form.type === 'custom') || (empty && (form.type === 'file' || form.type === 'image') && !form.filePath)
}
