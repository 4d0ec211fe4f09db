import { afterEach, describe, expect, it, vi } from 'vitest'
import { createVideoMeta, extractVideoMeta, thumbnailSize, type VideoMetaInfo } from './videoMeta'

const meta: VideoMetaInfo = { thumbnailUrl: 'data:image/jpeg;base64,AAAA', durationMs: 1500, width: 640, height: 360 }

function setup(stat: Record<string, unknown> = { size: 10, mtime: 7 }) {
  const cache = new Map<string, VideoMetaInfo>()
  const native: Array<[string, unknown[]]> = []
  let release: (value: VideoMetaInfo | null) => void = () => {}
  const extract = vi.fn(() => new Promise<VideoMetaInfo | null>((resolve) => (release = resolve)))
  const getMeta = createVideoMeta({
    invokeNative: async (channel, ...args) => {
      native.push([channel, args])
      return channel === 'get-file-stat' ? stat : null
    },
    cache: { get: async (key) => cache.get(key), put: async (key, value) => void cache.set(key, value) },
    extract,
  })
  return { getMeta, cache, native, extract, release: (value: VideoMetaInfo | null) => release(value), stat }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
const updates = (native: Array<[string, unknown[]]>) => native.filter(([channel]) => channel === 'db:files:update')

describe('video:get-meta', () => {
  afterEach(() => vi.restoreAllMocks())

  it('shares one extraction between two calls for the same file, then hits the cache', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const { getMeta, native, extract, release, cache } = setup()
    const first = getMeta('/v.mp4')
    const second = getMeta('/v.mp4')
    await settle()
    release(meta)
    await expect(first).resolves.toEqual(meta)
    await expect(second).resolves.toEqual(meta)
    expect(extract).toHaveBeenCalledOnce()
    expect(updates(native)).toEqual([
      ['db:files:update', [{ path: '/v.mp4', width: 640, height: 360, durationMs: 1500, thumbnailPath: meta.thumbnailUrl, type: 'video' }]],
    ])
    expect([...cache.keys()]).toEqual(['/v.mp4:7:10'])
    await expect(getMeta('/v.mp4')).resolves.toEqual(meta)
    expect(extract).toHaveBeenCalledOnce()
    expect(updates(native)).toHaveLength(1)
  })

  it('extracts again when the file changed size', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const { getMeta, extract, release, stat } = setup()
    const first = getMeta('/v.mp4')
    await settle()
    release(meta)
    await first
    stat.size = 11
    const second = getMeta('/v.mp4')
    await settle()
    expect(extract).toHaveBeenCalledTimes(2)
    release(null)
    await expect(second).resolves.toBeNull()
  })

  it('gives null for an empty path without asking the native side', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const { getMeta, native } = setup()
    await expect(getMeta('')).resolves.toBeNull()
    await expect(getMeta(undefined)).resolves.toBeNull()
    expect(native).toEqual([])
  })

  it('keys a file whose stat fails by zeros and does not cache a failed extraction', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const { getMeta, cache, release, native } = setup({})
    const call = getMeta('/v.mp4')
    await settle()
    release(null)
    await expect(call).resolves.toBeNull()
    expect(cache.size).toBe(0)
    expect(updates(native)).toEqual([])
  })
})

describe('extractVideoMeta', () => {
  it('ends with null and removes its element when the video never answers', async () => {
    vi.useFakeTimers()
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const result = extractVideoMeta('/stuck.mp4', { fileUrl: (path) => `/shell/file?path=${path}`, timeLimitMs: 10_000 })
    expect(document.querySelectorAll('video')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(10_000)
    await expect(result).resolves.toBeNull()
    expect(document.querySelectorAll('video')).toHaveLength(0)
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it.each([
    [1920, 1080, 320, 180],
    [200, 100, 200, 100],
    [0, 0, 320, 240],
    [0, 90, 320, 90],
  ])('thumbnail of %sx%s is %sx%s', (w, h, width, height) => {
    expect(thumbnailSize(w, h)).toEqual({ width, height })
  })
})

describe('the video metadata cache', () => {
  it('drops the entries of an older version and keeps its own', async () => {
    const { IDBFactory } = await import('fake-indexeddb')
    const { indexedDbVideoCache } = await import('./videoMeta')
    const factory = new IDBFactory()
    await new Promise<void>((resolve, reject) => {
      const request = factory.open('video-meta-cache', 1)
      request.onupgradeneeded = () => request.result.createObjectStore('meta').put({ stale: true }, '/v.mp4:1:1')
      request.onsuccess = () => {
        request.result.close()
        resolve()
      }
      request.onerror = () => reject(request.error)
    })
    const cache = indexedDbVideoCache(factory)
    expect(await cache.get('/v.mp4:1:1')).toBeUndefined()
    await cache.put('/v.mp4:2:2', meta)
    expect(await cache.get('/v.mp4:2:2')).toEqual(meta)
    // a second page opening the same database reads what the first wrote
    expect(await indexedDbVideoCache(factory).get('/v.mp4:2:2')).toEqual(meta)
  })

  it('tries again after a failed open', async () => {
    const { IDBFactory } = await import('fake-indexeddb')
    const { indexedDbVideoCache } = await import('./videoMeta')
    const factory = new IDBFactory()
    const open = factory.open.bind(factory)
    let failures = 1
    factory.open = ((name: string, version?: number) => {
      if (failures-- > 0) throw new Error('open failed')
      return open(name, version)
    }) as IDBFactory['open']
    const cache = indexedDbVideoCache(factory)
    await expect(cache.get('k')).rejects.toThrow('open failed')
    expect(await cache.get('k')).toBeUndefined()
  })
})
