import { describe, expect, it } from 'vitest'
import type { Favorite } from '@/stores/favorites'
import { listFavorites, matchesType } from './favoritesFilter'

const item = (id: string, type: Favorite['type'], groupId = '', mimeType?: string, content = id): Favorite =>
  ({ id, type, groupId, mimeType, content, createdAt: 0, updatedAt: 0 }) as Favorite

const all = [item('t', 'text', 'g1'), item('n', 'custom'), item('v', 'file', 'g1', 'video/mp4'), item('p', 'file', '', 'application/pdf'), item('l', 'link', 'g2')]
const search = (text: string) => all.filter((favorite) => favorite.content.includes(text))

describe('favorites listing', () => {
  it('counts a video file among images and videos, not among other files', () => {
    expect(all.filter((favorite) => matchesType(favorite, 'image')).map((favorite) => favorite.id)).toEqual(['v'])
    expect(all.filter((favorite) => matchesType(favorite, 'file')).map((favorite) => favorite.id)).toEqual(['p'])
    expect(all.filter((favorite) => matchesType(favorite, 'text')).map((favorite) => favorite.id)).toEqual(['t', 'n'])
  })

  it.each([
    ['', undefined, 'all', ['t', 'n', 'v', 'p', 'l']],
    ['', '', 'all', ['n', 'p']],
    ['', 'g1', 'text', ['t']],
    ['l', 'g1', 'all', ['l']],
  ] as const)('search %j in group %j of type %s lists %j', (text, group, type, ids) => {
    expect(listFavorites(all, search, text, group, type).map((favorite) => favorite.id)).toEqual(ids)
  })
})
