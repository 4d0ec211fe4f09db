import type { Favorite } from '@/stores/favorites'

export type FavoriteTypeFilter = 'all' | 'text' | 'link' | 'image' | 'file'

// undefined: every group; '': the items without a group; else a group id.
export type GroupFilter = string | undefined

export function matchesType(item: Favorite, filter: FavoriteTypeFilter): boolean {
  const mime = item.mimeType ?? ''
  switch (filter) {
    case 'all':
      return true
    case 'text':
      return item.type === 'text' || item.type === 'custom'
    case 'link':
      return item.type === 'link'
    case 'image':
      return item.type === 'image' || mime.startsWith('video/')
    case 'file':
      return item.type === 'file' && !mime.startsWith('image/') && !mime.startsWith('video/')
  }
}

// The listed favorites: a search ignores the group filter; the type filter applies always.
export function listFavorites(
  all: readonly Favorite[],
  search: (text: string) => Favorite[],
  text: string,
  group: GroupFilter,
  type: FavoriteTypeFilter,
): Favorite[] {
  const base = text.trim() ? search(text) : group === undefined ? [...all] : all.filter((item) => (item.groupId ?? '') === group)
  return base.filter((item) => matchesType(item, type))
}
