// "video:get-meta": a video's thumbnail, duration and size, extracted in the page and cached in the
// browser database by path, modification time and size.
export interface VideoMetaInfo {
  thumbnailUrl: string
  durationMs: number
  width: number
  height: number
}

export interface VideoMetaCache {
  get(key: string): Promise<VideoMetaInfo | undefined>
  put(key: string, value: VideoMetaInfo): Promise<void>
}

export interface VideoMetaDeps {
  invokeNative(channel: string, ...args: unknown[]): Promise<unknown>
  cache: VideoMetaCache
  extract(path: string): Promise<VideoMetaInfo | null>
}

function statNumber(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

export function createVideoMeta(deps: VideoMetaDeps) {
  const inflight = new Map<string, Promise<VideoMetaInfo | null>>()

  const cacheKey = async (path: string) => {
    let size = 0
    let mtime = 0
    try {
      const stat = (await deps.invokeNative('get-file-stat', path)) as { size?: unknown; mtime?: unknown } | null
      console.log('[ipcCompat] get-file-stat returned:', stat)
      size = statNumber(stat?.size)
      mtime = statNumber(stat?.mtime)
    } catch (error) {
      console.log('[ipcCompat] Failed to get file stat for video cache key:', error)
    }
    const key = `${path}:${mtime}:${size}`
    console.log('[ipcCompat] Cache key:', key)
    return key
  }

  const extractAndStore = async (path: string, key: string) => {
    const result = await deps.extract(path)
    if (!result) return null
    console.log('[ipcCompat] Extracted video meta successfully, caching and saving to DB...')
    try {
      await deps.cache.put(key, result)
    } catch (error) {
      console.warn('Failed to save video metadata cache to IndexedDB:', error)
    }
    deps
      .invokeNative('db:files:update', {
        path,
        width: result.width,
        height: result.height,
        durationMs: result.durationMs,
        thumbnailPath: result.thumbnailUrl,
        type: 'video',
      })
      .catch((error) => console.warn('[ipcCompat] Failed to save media metadata to SQLite:', error))
    return result
  }

  return async function getVideoMeta(path: unknown): Promise<VideoMetaInfo | null> {
    console.log('[ipcCompat] video:get-meta called with:', path)
    if (typeof path !== 'string' || path === '') return null
    try {
      const key = await cacheKey(path)
      try {
        const hit = await deps.cache.get(key)
        if (hit) {
          console.log('[ipcCompat] Cache hit for video meta!')
          return hit
        }
      } catch {
        // a failed lookup is a miss
      }
      let extraction = inflight.get(key)
      if (!extraction) {
        extraction = extractAndStore(path, key)
        inflight.set(key, extraction)
      }
      const running = extraction
      try {
        return await running
      } finally {
        if (inflight.get(key) === running) inflight.delete(key)
      }
    } catch (error) {
      console.warn('[ipcCompat] video:get-meta failed:', error)
      return null
    }
  }
}

// The browser database "video-meta-cache", version 2, store "meta" with keys given at insertion.
export function indexedDbVideoCache(factory: IDBFactory | undefined = globalThis.indexedDB): VideoMetaCache {
  let opening: Promise<IDBDatabase> | undefined

  const open = () => {
    if (!factory) return Promise.reject(new Error('no IndexedDB'))
    opening ??= new Promise<IDBDatabase>((resolve, reject) => {
      const request = factory.open('video-meta-cache', 2)
      request.onupgradeneeded = () => {
        const db = request.result
        if (db.objectStoreNames.contains('meta')) db.deleteObjectStore('meta')
        db.createObjectStore('meta')
      }
      request.onsuccess = () => {
        const db = request.result
        // Another page upgrades the database: let it, and open again at the next use.
        db.onversionchange = () => {
          db.close()
          opening = undefined
        }
        resolve(db)
      }
      request.onerror = () => reject(request.error)
      request.onblocked = () => reject(new Error('video-meta-cache open blocked'))
    }).catch((error) => {
      opening = undefined
      throw error
    })
    return opening
  }

  const run = <T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>) =>
    open().then(
      (db) =>
        new Promise<T>((resolve, reject) => {
          const request = work(db.transaction('meta', mode).objectStore('meta'))
          request.onsuccess = () => resolve(request.result)
          request.onerror = () => reject(request.error)
        }),
    )

  return {
    get: (key) => run('readonly', (store) => store.get(key) as IDBRequest<VideoMetaInfo | undefined>),
    put: (key, value) => run('readwrite', (store) => store.put(value, key)).then(() => undefined),
  }
}

export interface ExtractOptions {
  fileUrl(path: string): string
  document?: Document
  timeLimitMs?: number
}

export const videoMetaTimeLimitMs = 10_000

// Loads the video in a hidden element, seeks to an early frame and draws it as a JPEG thumbnail.
// Ends with null on any failure, and after the time limit when the video never answers.
export function extractVideoMeta(path: string, options: ExtractOptions): Promise<VideoMetaInfo | null> {
  const doc = options.document ?? document
  const limit = options.timeLimitMs ?? videoMetaTimeLimitMs
  console.log('[VideoMeta] Starting extraction for:', path)
  return new Promise((resolve) => {
    const video = doc.createElement('video')
    let done = false
    const finish = (result: VideoMetaInfo | null) => {
      if (done) return
      done = true
      clearTimeout(timer)
      video.removeAttribute('src')
      video.remove()
      resolve(result)
    }
    const timer = setTimeout(() => {
      console.warn('[VideoMeta] Gave up after', limit, 'ms:', path)
      finish(null)
    }, limit)

    const src = options.fileUrl(path)
    console.log('[VideoMeta] Asset URL:', src)
    video.crossOrigin = 'anonymous'
    video.muted = true
    video.preload = 'auto'
    Object.assign(video.style, {
      position: 'absolute',
      left: '-9999px',
      top: '-9999px',
      width: '100px',
      height: '100px',
      opacity: '0',
      pointerEvents: 'none',
    })

    video.addEventListener('loadedmetadata', () => {
      console.log('[VideoMeta] Metadata loaded. Duration:', video.duration, 'Size:', `${video.videoWidth}x${video.videoHeight}`)
      const duration = Number.isFinite(video.duration) ? video.duration : 0
      video.currentTime = Math.min(0.5, duration * 0.05)
    })
    video.addEventListener('seeked', () => {
      console.log('[VideoMeta] Seek completed. Drawing to canvas...')
      requestAnimationFrame(() => setTimeout(() => finish(drawThumbnail(video, doc)), 120))
    })
    video.addEventListener('error', (event) => {
      console.error('[VideoMeta] Failed to load video for thumbnail extraction. Path:', path, event)
      finish(null)
    })

    video.src = src
    doc.body.appendChild(video)
    video.load()
  })
}

// A video that reports no width is drawn 320 x 240 (dividing by 1 would make it 76,800 px high).
export function thumbnailSize(videoWidth: number, videoHeight: number): { width: number; height: number } {
  const width = Math.min(320, videoWidth || 320)
  const height = Math.round((width / (videoWidth || width)) * (videoHeight || 240))
  return { width, height }
}

function drawThumbnail(video: HTMLVideoElement, doc: Document): VideoMetaInfo | null {
  const { width, height } = thumbnailSize(video.videoWidth, video.videoHeight)
  const canvas = doc.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d')
  if (!context) {
    console.warn('[VideoMeta] Failed to get canvas 2d context')
    return null
  }
  try {
    context.drawImage(video, 0, 0, width, height)
    const thumbnailUrl = canvas.toDataURL('image/jpeg', 0.85)
    console.log('[VideoMeta] Extraction succeeded. Base64 length:', thumbnailUrl.length)
    return { thumbnailUrl, durationMs: video.duration * 1000, width: video.videoWidth, height: video.videoHeight }
  } catch (error) {
    console.warn('[VideoMeta] Failed to draw video frame to canvas:', error)
    return null
  }
}
