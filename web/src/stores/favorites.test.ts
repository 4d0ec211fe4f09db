import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { tips } from '@/utils/tips'
import { groupColorKeys, groupColorTable, pickGroupColor, useFavoriteStore } from './favorites'

vi.mock('@/utils/tips', () => ({ tips: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() } }))

let bridge: RecordingBridge
beforeEach(() => {
  bridge = useRecordingBridge()
  vi.mocked(tips.error).mockClear()
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('group colours', () => {
  it.each([
    [['blue', 'green'], 'teal'],
    [[...groupColorKeys], 'blue'],
    [[...groupColorKeys, 'blue'], 'green'],
    [[], 'blue'],
  ])('in use %j gives %s', (inUse, color) => {
    expect(pickGroupColor(inUse)).toBe(color)
  })

  it.each([
    ['blue', '蓝色', 'rgba(59, 130, 246, 0.1)', '#3b82f6', 'rgba(59, 130, 246, 0.2)', '#3b82f6'],
    ['teal', '黄色', 'rgba(250, 204, 21, 0.1)', '#eab308', 'rgba(250, 204, 21, 0.2)', '#facc15'],
    ['lime', '青柠', 'rgba(132, 204, 22, 0.1)', '#65a30d', 'rgba(132, 204, 22, 0.2)', '#84cc16'],
    ['amber', '琥珀', 'rgba(245, 158, 11, 0.1)', '#d97706', 'rgba(245, 158, 11, 0.2)', '#f59e0b'],
    ['rose', '紫罗兰', 'rgba(124, 58, 237, 0.1)', '#7c3aed', 'rgba(124, 58, 237, 0.2)', '#7c3aed'],
  ] as const)('%s is labelled %s and drawn with its tint, text, border and dot', (key, label, background, text, border, dot) => {
    expect(groupColorTable[key]).toEqual({ label, hex: dot, background, text, border, dot })
  })
})

describe('favorite store', () => {
  it('imports the old browser storage once and loads favorites and groups', async () => {
    bridge.storage.setItem('favorites-items', JSON.stringify([{ id: 'fav-1' }]))
    bridge.answer('db:favorites:getAll', [{ id: 'fav-1', type: 'text', content: 'a', createdAt: 1, updatedAt: 1 }])
    bridge.answer('db:groups:getAll', [{ id: 'grp-1', name: 'Work', createdAt: 1 }])
    const store = useFavoriteStore()
    await store.started
    expect(bridge.calls('db:migrate:fromLocalStorage')).toEqual([[{ favorites: [{ id: 'fav-1' }] }]])
    expect(bridge.storage.getItem('favorites-items')).toBeNull()
    expect(bridge.calls('db:kv:set')).toEqual([['favorites-migrated', '1']])
    expect(store.favorites[0]!.groupId).toBe('')
    expect(store.groups[0]!.color).toBe('blue')
  })

  it('adds, finds by origin, searches, and ungroups the favorites of a removed group', async () => {
    bridge.answer('db:kv:get', '1')
    const store = useFavoriteStore()
    await store.started
    const group = store.addGroup('Work')!
    const favorite = store.addFavorite({ type: 'text', title: 'Title', content: 'Body', note: 'Remember', groupId: group.id, originalMessageId: 'm1' })
    store.addFavorite({ type: 'text', content: 'Other', groupId: '' })
    expect(favorite.id).toMatch(/^fav-\d+-[0-9a-z]{6}$/)
    expect(store.favorites[1]!.id).toBe(favorite.id)
    expect([store.isFavorited('m1'), store.isFavorited(undefined, 't1'), store.isFavorited()]).toEqual([true, false, false])
    expect(store.searchFavorites('  REMEMBER ').map((item) => item.id)).toEqual([favorite.id])
    expect(store.searchFavorites('   ')).toHaveLength(2)
    expect(store.groupFavoriteCounts).toEqual({ [group.id]: 1, '': 1 })
    store.removeGroup(group.id)
    expect(store.ungroupedFavorites).toHaveLength(2)
    expect(bridge.calls('db:groups:delete')).toEqual([[group.id]])
  })
})

describe('group names', () => {
  async function started() {
    bridge.answer('db:kv:get', '1')
    const store = useFavoriteStore()
    await store.started
    return store
  }

  it('a name another group has is refused with a message, for a new group and a renamed one', async () => {
    const store = await started()
    const work = store.addGroup('Work')!
    const home = store.addGroup('Home')!
    expect(store.addGroup('Work')).toBeUndefined()
    expect(store.updateGroup(home.id, { name: 'Work' })).toBe(false)
    expect(store.groups.map((group) => group.name)).toEqual(['Work', 'Home'])
    expect(bridge.calls('db:groups:add')).toHaveLength(2)
    expect(bridge.calls('db:groups:update')).toEqual([])
    expect(tips.error).toHaveBeenCalledTimes(2)
    expect(tips.error).toHaveBeenCalledWith('已有同名分组')
    expect(store.updateGroup(work.id, { name: 'Work', color: 'red' })).toBe(true)
  })

  it('a group the database refuses is not kept, and what was filed into it goes back to no group', async () => {
    const store = await started()
    bridge.answer('db:groups:add', () => Promise.reject(new Error('UNIQUE constraint failed: groups.name')))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const group = store.addGroup('Work')!
    const favorite = store.addFavorite({ type: 'text', content: 'a', groupId: group.id, color: group.color })
    await flushPromises()
    expect(store.groups).toEqual([])
    expect(store.favorites[0]).toMatchObject({ id: favorite.id, groupId: '' })
    expect(bridge.calls('db:favorites:update')).toEqual([[favorite.id, { groupId: '', color: 'blue' }]])
    expect(tips.error).toHaveBeenCalledWith('分组未能保存')
  })

  it('a rename the database refuses is taken back', async () => {
    const store = await started()
    const group = store.addGroup('Work')!
    bridge.answer('db:groups:update', () => Promise.reject(new Error('UNIQUE constraint failed: groups.name')))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    store.updateGroup(group.id, { name: 'Office' })
    await flushPromises()
    expect(store.groups[0]!.name).toBe('Work')
  })
})

describe('the old browser favorites', () => {
  const item = (id: string) => ({ id, type: 'text', content: id })
  async function startWithOld(items: Record<string, string>, migrate: () => unknown = () => null) {
    for (const [key, value] of Object.entries(items)) bridge.storage.setItem(key, value)
    bridge.answer('db:migrate:fromLocalStorage', migrate)
    bridge.answer('db:favorites:getAll', [item('fav-stored')])
    const store = useFavoriteStore()
    await store.started
    return store
  }

  it('groups that do not parse stay as they are while the favorites are imported', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = await startWithOld({ 'favorites-items': JSON.stringify([item('fav-1')]), 'favorites-groups': '[{"id": "grp-1"' })
    expect(bridge.calls('db:migrate:fromLocalStorage')).toEqual([[{ favorites: [item('fav-1')] }]])
    expect(bridge.storage.getItem('favorites-items')).toBeNull()
    expect(bridge.storage.getItem('favorites-groups')).toBe('[{"id": "grp-1"')
    expect(bridge.calls('db:kv:set')).toEqual([['favorites-migrated', '1']])
    expect(store.favorites.map((favorite) => favorite.id)).toEqual(['fav-stored'])
  })

  it('what the database could not store stays in browser storage, said once', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await startWithOld(
      { 'favorites-items': JSON.stringify([item('fav-1'), item('fav-2')]), 'favorites-groups': JSON.stringify([{ id: 'grp-1', name: 'W' }]) },
      () => ({ notStored: { favorites: [1] } }),
    )
    expect(JSON.parse(bridge.storage.getItem('favorites-items')!)).toEqual([item('fav-2')])
    expect(bridge.storage.getItem('favorites-groups')).toBeNull()
    expect(warn).toHaveBeenCalledTimes(1)
    expect(bridge.calls('db:kv:set')).toEqual([['favorites-migrated', '1']])
  })

  it('an import the database fails keeps both keys and the mark unset, and the favorites still load', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const items = JSON.stringify([item('fav-1')])
    const store = await startWithOld({ 'favorites-items': items, 'favorites-groups': '[]' }, () => Promise.reject(new Error('database is locked')))
    expect(bridge.storage.getItem('favorites-items')).toBe(items)
    expect(bridge.storage.getItem('favorites-groups')).toBe('[]')
    expect(bridge.calls('db:kv:set')).toEqual([])
    expect(store.favorites.map((favorite) => favorite.id)).toEqual(['fav-stored'])
  })
})
