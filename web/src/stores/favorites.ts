import { computed, ref, shallowRef, type Ref } from 'vue'
import { defineStore } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import type { TranslationKey } from '@/i18n/keys'
import { fireAndForget, isRecord, makeId } from './shared'

export type FavoriteType = 'text' | 'link' | 'image' | 'file' | 'custom'

export interface LinkMetaData {
  url: string
  title?: string
  description?: string
  icon?: string
  image?: string
}

export interface Favorite {
  id: string
  type: FavoriteType
  title?: string
  content: string
  note?: string
  groupId: string
  color?: GroupColor
  linkMeta?: LinkMetaData
  filePath?: string
  fileSize?: number
  mimeType?: string
  sourceDeviceId?: string
  sourceDeviceName?: string
  direction?: 'send' | 'receive'
  originalMessageId?: string
  originalTransferId?: string
  createdAt: number
  updatedAt: number
}

export type FavoriteData = Omit<Favorite, 'id' | 'createdAt' | 'updatedAt'>

export const groupColorKeys = [
  'blue',
  'green',
  'teal',
  'cyan',
  'lime',
  'orange',
  'amber',
  'red',
  'rose',
  'purple',
  'indigo',
  'pink',
  'gray',
] as const
export type GroupColor = (typeof groupColorKeys)[number]

// Each group colour's label and hue. "teal" and "rose" are shown yellow and violet.
export const groupColorTable: Record<GroupColor, { label: TranslationKey; hex: string }> = {
  blue: { label: '蓝色', hex: '#3b82f6' },
  green: { label: '绿色', hex: '#22c55e' },
  teal: { label: '黄色', hex: '#facc15' },
  cyan: { label: '青色', hex: '#06b6d4' },
  lime: { label: '青柠', hex: '#84cc16' },
  orange: { label: '橙色', hex: '#f97316' },
  amber: { label: '琥珀', hex: '#f59e0b' },
  red: { label: '红色', hex: '#ef4444' },
  rose: { label: '紫罗兰', hex: '#7c3aed' },
  purple: { label: '紫色', hex: '#a855f7' },
  indigo: { label: '靛蓝', hex: '#6366f1' },
  pink: { label: '粉色', hex: '#ec4899' },
  gray: { label: '灰色', hex: '#6b7280' },
}

export interface FavoriteGroup {
  id: string
  name: string
  color: GroupColor
  createdAt: number
  updatedAt?: number
}

// The first colour not in use; when all are, the one at (number in use) modulo 13.
export function pickGroupColor(inUse: readonly string[]): GroupColor {
  return groupColorKeys.find((key) => !inUse.includes(key)) ?? groupColorKeys[inUse.length % groupColorKeys.length]!
}

const asGroupColor = (value: unknown): GroupColor =>
  groupColorKeys.includes(value as GroupColor) ? (value as GroupColor) : 'blue'

// The user's favorites and their groups.
export const useFavoriteStore = defineStore('favorites', () => {
  const bridge = pageBridge()
  const favorites = ref<Favorite[]>([])
  const groups = ref<FavoriteGroup[]>([])

  const totalCount = computed(() => favorites.value.length)
  const ungroupedFavorites = computed(() => favorites.value.filter((favorite) => !favorite.groupId))
  const groupFavoriteCounts = computed(() => {
    const counts: Record<string, number> = {}
    for (const favorite of favorites.value) counts[favorite.groupId ?? ''] = (counts[favorite.groupId ?? ''] ?? 0) + 1
    return counts
  })

  function addFavorite(data: FavoriteData): Favorite {
    const now = Date.now()
    const favorite: Favorite = { ...data, groupId: data.groupId ?? '', id: makeId('fav-'), createdAt: now, updatedAt: now }
    favorites.value = [favorite, ...favorites.value]
    fireAndForget('db:favorites:add', favorite)
    return favorite
  }

  function updateFavorite(id: string, patch: Partial<FavoriteData>): void {
    const favorite = favorites.value.find((item) => item.id === id)
    if (!favorite) return
    Object.assign(favorite, patch, { updatedAt: Date.now() })
    fireAndForget('db:favorites:update', id, patch)
  }

  function removeFavorite(id: string): void {
    favorites.value = favorites.value.filter((item) => item.id !== id)
    fireAndForget('db:favorites:delete', id)
  }

  function getFavoriteByOriginal(messageId?: string, transferId?: string): Favorite | undefined {
    if (!messageId && !transferId) return undefined
    return favorites.value.find(
      (item) => (!!messageId && item.originalMessageId === messageId) || (!!transferId && item.originalTransferId === transferId),
    )
  }
  const isFavorited = (messageId?: string, transferId?: string) => getFavoriteByOriginal(messageId, transferId) !== undefined

  function addGroup(name: string, color?: GroupColor): FavoriteGroup {
    const group: FavoriteGroup = {
      id: makeId('grp-'),
      name,
      color: color ?? pickGroupColor(groups.value.map((item) => item.color)),
      createdAt: Date.now(),
    }
    groups.value = [...groups.value, group]
    fireAndForget('db:groups:add', group)
    return group
  }

  function updateGroup(id: string, patch: Partial<Pick<FavoriteGroup, 'name' | 'color'>>): void {
    const group = groups.value.find((item) => item.id === id)
    if (!group) return
    Object.assign(group, patch)
    fireAndForget('db:groups:update', id, patch)
  }

  function removeGroup(id: string): void {
    const now = Date.now()
    for (const favorite of favorites.value) {
      if (favorite.groupId === id) Object.assign(favorite, { groupId: '', updatedAt: now })
    }
    groups.value = groups.value.filter((item) => item.id !== id)
    fireAndForget('db:groups:delete', id)
  }

  const getGroupFavorites = (groupId: string) => computed(() => favorites.value.filter((item) => item.groupId === groupId))

  function searchFavorites(text: string): Favorite[] {
    const query = text.trim().toLowerCase()
    if (!query) return favorites.value
    return favorites.value.filter((item) =>
      [item.title, item.content, item.note].some((field) => (field ?? '').toLowerCase().includes(query)),
    )
  }

  async function importFromBrowserStorage(): Promise<void> {
    if (await bridge.invoke('db:kv:get', 'favorites-migrated')) return
    const data: Record<string, unknown> = {}
    for (const [key, name] of [
      ['favorites-items', 'favorites'],
      ['favorites-groups', 'groups'],
    ] as const) {
      const text = bridge.storage.getItem(key)
      if (text === null) continue
      data[name] = JSON.parse(text)
      bridge.storage.removeItem(key)
    }
    if (Object.keys(data).length > 0) await bridge.invoke('db:migrate:fromLocalStorage', data)
    await bridge.invoke('db:kv:set', 'favorites-migrated', '1')
  }

  async function loadFromDatabase(): Promise<void> {
    try {
      await importFromBrowserStorage()
      const storedFavorites = await bridge.invoke('db:favorites:getAll')
      const storedGroups = await bridge.invoke('db:groups:getAll')
      favorites.value = (Array.isArray(storedFavorites) ? storedFavorites : [])
        .filter(isRecord)
        .map((record) => ({ ...record, groupId: typeof record.groupId === 'string' ? record.groupId : '' }) as unknown as Favorite)
      groups.value = (Array.isArray(storedGroups) ? storedGroups : [])
        .filter(isRecord)
        .map((record) => ({ ...record, color: asGroupColor(record.color) }) as unknown as FavoriteGroup)
    } catch (error) {
      console.error('[FavoriteStore] Failed to load from database:', error)
    }
  }

  const started = loadFromDatabase()

  return {
    favorites,
    groups,
    totalCount,
    ungroupedFavorites,
    groupFavoriteCounts,
    started,
    addFavorite,
    updateFavorite,
    removeFavorite,
    isFavorited,
    getFavoriteByOriginal,
    addGroup,
    updateGroup,
    removeGroup,
    getGroupFavorites,
    searchFavorites,
    loadFromDatabase,
  }
})

// The state that opens the favorite dialog of a page.
export const useFavoriteDialog = defineStore('favoriteDialog', () => {
  const visible = ref(false)
  const editItem: Ref<Favorite | undefined> = shallowRef()
  const prefill: Ref<Partial<FavoriteData> | undefined> = shallowRef()
  function openEdit(item: Favorite): void {
    editItem.value = item
    prefill.value = undefined
    visible.value = true
  }
  function openAdd(data?: Partial<FavoriteData>): void {
    editItem.value = undefined
    prefill.value = data
    visible.value = true
  }
  function close(): void {
    visible.value = false
  }
  return { visible, editItem, prefill, openEdit, openAdd, close }
})
