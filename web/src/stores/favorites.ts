import { computed, ref, shallowRef, type Ref } from 'vue'
import { defineStore } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import type { TranslationKey } from '@/i18n/keys'
import { t } from '@/i18n/useLanguage'
import { tips } from '@/utils/tips'
import { fireAndForget, isRecord, makeId } from './shared'
import { importOldData, keepLeftovers, keepUnreadable, notStoredOf, readOldKey, splitRecords } from './oldStorage'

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

// How a group colour is drawn: a tint of it (10 %) behind, its text colour, a border (20 %) and a
// solid dot; the picker outlines the chosen colour with `hex`.
export interface GroupColorStyle {
  label: TranslationKey
  hex: string
  background: string
  text: string
  border: string
  dot: string
}

function groupColor(label: TranslationKey, hex: string, text = hex): GroupColorStyle {
  const value = Number.parseInt(hex.slice(1), 16)
  const rgb = `${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255}`
  return { label, hex, background: `rgba(${rgb}, 0.1)`, text, border: `rgba(${rgb}, 0.2)`, dot: hex }
}

// Each group colour's label and styles. "teal" and "rose" are shown yellow and violet; yellow,
// lime and amber take a darker shade for text, which the lighter one would not carry.
export const groupColorTable: Record<GroupColor, GroupColorStyle> = {
  blue: groupColor('蓝色', '#3b82f6'),
  green: groupColor('绿色', '#22c55e'),
  teal: groupColor('黄色', '#facc15', '#eab308'),
  cyan: groupColor('青色', '#06b6d4'),
  lime: groupColor('青柠', '#84cc16', '#65a30d'),
  orange: groupColor('橙色', '#f97316'),
  amber: groupColor('琥珀', '#f59e0b', '#d97706'),
  red: groupColor('红色', '#ef4444'),
  rose: groupColor('紫罗兰', '#7c3aed'),
  purple: groupColor('紫色', '#a855f7'),
  indigo: groupColor('靛蓝', '#6366f1'),
  pink: groupColor('粉色', '#ec4899'),
  gray: groupColor('灰色', '#6b7280'),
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

  // Whether another group has this name already: the database keeps group names unique.
  const nameTaken = (name: string, except?: string) => groups.value.some((group) => group.id !== except && group.name === name)

  // A new group, or nothing (and a message) when another group has its name.
  function addGroup(name: string, color?: GroupColor): FavoriteGroup | undefined {
    if (nameTaken(name)) {
      tips.error(t('已有同名分组'))
      return undefined
    }
    const group: FavoriteGroup = {
      id: makeId('grp-'),
      name,
      color: color ?? pickGroupColor(groups.value.map((item) => item.color)),
      createdAt: Date.now(),
    }
    groups.value = [...groups.value, group]
    bridge.invoke('db:groups:add', group).catch((error) => {
      console.error('[FavoriteStore] db:groups:add failed:', error)
      dropUnstoredGroup(group.id)
    })
    return group
  }

  // A group the database did not take is not kept either: whatever was filed into it meanwhile
  // goes back to no group, in memory and in the database.
  function dropUnstoredGroup(id: string): void {
    if (!groups.value.some((group) => group.id === id)) return
    groups.value = groups.value.filter((group) => group.id !== id)
    for (const favorite of favorites.value.filter((item) => item.groupId === id)) updateFavorite(favorite.id, { groupId: '', color: 'blue' })
    tips.error(t('分组未能保存'))
  }

  // False (and a message) when another group has the new name; a change the database refuses is
  // taken back.
  function updateGroup(id: string, patch: Partial<Pick<FavoriteGroup, 'name' | 'color'>>): boolean {
    const group = groups.value.find((item) => item.id === id)
    if (!group) return false
    if (patch.name !== undefined && nameTaken(patch.name, id)) {
      tips.error(t('已有同名分组'))
      return false
    }
    const before = { name: group.name, color: group.color }
    Object.assign(group, patch)
    bridge.invoke('db:groups:update', id, patch).catch((error) => {
      console.error('[FavoriteStore] db:groups:update failed:', error)
      Object.assign(group, before)
      tips.error(t('分组未能保存'))
    })
    return true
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

  // The old browser favorites and groups, once: both keys are read before either is touched; what
  // does not parse, or could not be stored, stays in browser storage. A failure leaves both keys as
  // they were and the mark unset, for the next start.
  async function importFromBrowserStorage(): Promise<void> {
    try {
      if (await bridge.invoke('db:kv:get', 'favorites-migrated')) return
      const keys = [
        ['favorites-items', 'favorites'],
        ['favorites-groups', 'groups'],
      ] as const
      const data: Record<string, unknown> = {}
      const read: { key: string; member: string; records: Record<string, unknown>[]; others: unknown[] }[] = []
      for (const [key, member] of keys) {
        const old = readOldKey(key)
        if (old.kind === 'absent') continue
        if (old.kind === 'unreadable' || !Array.isArray(old.value)) {
          keepUnreadable(key, '[FavoriteStore]')
          continue
        }
        const split = splitRecords(old.value)
        read.push({ key, member, ...split })
        data[member] = split.records
      }
      const notStored = read.some((entry) => entry.records.length > 0) ? await importOldData(data) : {}
      for (const { key, member, records, others } of read) {
        const kept = [...others, ...notStoredOf(records, notStored[member])]
        keepLeftovers(key, kept, kept.length, '[FavoriteStore]')
      }
      await bridge.invoke('db:kv:set', 'favorites-migrated', '1')
    } catch (error) {
      console.error('[FavoriteStore] Migration from localStorage failed:', error)
    }
  }

  async function loadFromDatabase(): Promise<void> {
    await importFromBrowserStorage()
    try {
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
