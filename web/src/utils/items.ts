// The kind of an item (transfer, favorite, chat file) and how pages treat it.
export interface ItemLike {
  type?: string
  content?: string
  name?: string
  mimeType?: string
}

const imageExtensions = new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'heic', 'heif', 'avif'])

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : ''
}

export function isLinkText(text: unknown): boolean {
  return typeof text === 'string' && /^https?:\/\//i.test(text.trim())
}

export function isImageItem(mimeType?: string, name?: string): boolean {
  if (typeof mimeType === 'string' && mimeType.startsWith('image/')) return true
  if (typeof name !== 'string') return false
  return name === 'image' || imageExtensions.has(extensionOf(name))
}

export type ItemKind = 'link' | 'text' | 'image' | 'file'

export function itemKind(item: ItemLike): ItemKind {
  if (item.type === 'text') return isLinkText(item.content || item.name) ? 'link' : 'text'
  return isImageItem(item.mimeType, item.name) ? 'image' : 'file'
}

export function isF2fItem(recordOrId: unknown): boolean {
  if (recordOrId && typeof recordOrId === 'object') {
    const record = recordOrId as { isF2f?: unknown; id?: unknown; transferId?: unknown }
    if (record.isF2f === true) return true
    return isF2fItem(record.id || record.transferId)
  }
  return typeof recordOrId === 'string' && (recordOrId.startsWith('f2f-') || recordOrId.startsWith('f2f_'))
}
