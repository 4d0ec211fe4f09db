import { describe, expect, it } from 'vitest'
import { baseName, listFiles, stillOnline, totalSize, withAdded } from './batchSend'

describe('batch send', () => {
  it('lists each path with its name, and its size only when it is a file', async () => {
    const stats: Record<string, unknown> = {
      '/home/a/photo.JPG': { size: 2048, isFile: true },
      '/home/a/folder': { size: 4096, isFile: false },
    }
    const files = await listFiles(['/home/a/photo.JPG', '/home/a/folder', 'C:\\docs\\gone.txt'], async (path) => {
      if (!(path in stats)) throw new Error('ENOENT')
      return stats[path]
    })
    expect(files).toEqual([
      { path: '/home/a/photo.JPG', name: 'photo.JPG', size: 2048, isImage: true },
      { path: '/home/a/folder', name: 'folder', size: 0, isImage: false },
      { path: 'C:\\docs\\gone.txt', name: 'gone.txt', size: 0, isImage: false },
    ])
    expect(totalSize(files)).toBe(2048)
    expect(baseName('/trailing/')).toBe('unknown')
  })

  it('adds only paths not listed yet and drops devices that went offline', () => {
    expect(withAdded(['/a', '/b'], ['/b', '/c', '/c'])).toEqual(['/a', '/b', '/c'])
    expect(stillOnline(['d1', 'd2', 'd3'], ['d3', 'd1'])).toEqual(['d1', 'd3'])
  })
})
