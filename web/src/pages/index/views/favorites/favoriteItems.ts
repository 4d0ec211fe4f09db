// How the favorites view shows and opens one favorite.
import type { PageBridge } from '@/bridge/pageBridge'
import { groupColorTable, type Favorite, type FavoriteGroup } from '@/stores/favorites'
import { isImageFile, isVideoFile } from '@/utils/file'
import { looksLikeMarkdown } from '@/utils/markdown'

export type FavoriteShape = 'text' | 'link' | 'image' | 'video' | 'file'

export const favoriteName = (item: Favorite) => item.title || item.filePath?.split(/[\\/]/).pop() || item.content

export function favoriteShape(item: Favorite): FavoriteShape {
  if (item.type === 'link') return 'link'
  if (item.type === 'text' || item.type === 'custom') return 'text'
  const name = favoriteName(item)
  if (isVideoFile(item.mimeType, name)) return 'video'
  if (item.type === 'image' || isImageFile(item.mimeType, name)) return 'image'
  return 'file'
}

export const isMarkdownFavorite = (item: Favorite) => item.mimeType === 'text/markdown' || looksLikeMarkdown(item.content)

export const isMedia = (item: Favorite) => {
  const shape = favoriteShape(item)
  return shape === 'image' || shape === 'video'
}

// The border and the icon box's tint of a card: its group's accent, or a quiet grey without one.
export function cardColours(group: FavoriteGroup | undefined, dark: boolean): { border: string; tint: string } {
  if (!group) return dark ? { border: '#475569', tint: 'rgba(100, 116, 139, 0.2)' } : { border: '#e2e8f0', tint: 'rgba(203, 213, 225, 0.2)' }
  const hex = groupColorTable[group.color]?.hex ?? groupColorTable.gray.hex
  return { border: hex, tint: withAlpha(hex, 0.12) }
}

export function withAlpha(hex: string, alpha: number): string {
  const value = Number.parseInt(hex.slice(1), 16)
  return `rgba(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255}, ${alpha})`
}

export interface GalleryEntry {
  url: string
  name: string
  filePath: string
  type: 'image' | 'video'
  mimeType?: string
}

// The listed images and videos that still have their file, and where the clicked one sits among them.
export function gallery(
  listed: readonly Favorite[],
  missing: ReadonlySet<string>,
  clicked: Favorite,
  fileUrl: (path: string) => string,
): { images: GalleryEntry[]; initialIndex: number } {
  const media = listed.filter((item) => isMedia(item) && item.filePath && !missing.has(item.id))
  const images = media.map((item) => ({
    url: fileUrl(item.filePath!),
    name: favoriteName(item),
    filePath: item.filePath!,
    type: favoriteShape(item) === 'video' ? ('video' as const) : ('image' as const),
    mimeType: item.mimeType,
  }))
  return { images, initialIndex: Math.max(0, media.findIndex((item) => item.id === clicked.id)) }
}

// Whether the favorite's file is still there; a favorite without a file always is.
export async function fileExists(bridge: Pick<PageBridge, 'invoke'>, item: Favorite): Promise<boolean> {
  if (!item.filePath) return true
  try {
    return (await bridge.invoke('file:exists', item.filePath)) !== false
  } catch {
    return true
  }
}
