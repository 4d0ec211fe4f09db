import { beforeEach, describe, expect, it } from 'vitest'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { groupColorKeys, pickGroupColor, useFavoriteStore } from './favorites'

let bridge: RecordingBridge
beforeEach(() => {
  bridge = useRecordingBridge()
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
    const group = store.addGroup('Work')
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
