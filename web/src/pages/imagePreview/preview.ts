import { formatDuration } from '@/utils/format'
import { isRecord } from '../ownWindowMessages'

// One entry of the preview's list, as the page keeps it.
export interface PreviewItem {
  url: string
  name: string
  filePath?: string
  type: 'image' | 'video'
  mimeType?: string
}

export interface PreviewStart {
  items: PreviewItem[]
  index: number
}

export const limits = { minScale: 0.05, maxScale: 10, buttonStep: 1.25, wheelIn: 1.1, wheelOut: 0.9, rotateStep: -90 }

const videoExtensions = new Set(['mp4', 'webm', 'mov', 'avi', 'mkv', 'm4v', 'ogv', 'ogg'])

function decodeParts(rest: string): string | undefined {
  try {
    return rest
      .split('/')
      .map((part) => decodeURIComponent(part))
      .join('/')
  } catch {
    return undefined
  }
}

// The local path behind a URL the pages load local files with: "local-file://", the desktop
// shell's "ombrelin-file://localhost/..." and the page server's "/shell/file?path=...".
export function pathFromUrl(url: string): string | undefined {
  if (url.startsWith('local-file://')) return decodeParts(url.slice('local-file://'.length))
  if (url.startsWith('ombrelin-file://localhost/')) {
    const path = decodeParts(url.slice('ombrelin-file://localhost/'.length))
    return path && !path.startsWith('/') ? `/${path}` : path
  }
  const served = /^(?:https?:\/\/(?:127\.0\.0\.1|localhost)(?::\d+)?)?\/shell\/file\?(.*)$/.exec(url)
  if (served) return new URLSearchParams(served[1]).get('path') || undefined
  return undefined
}

function hasVideoExtension(address: string): boolean {
  const bare = address.split('?')[0] ?? ''
  const dot = bare.lastIndexOf('.')
  return dot >= 0 && videoExtensions.has(bare.slice(dot + 1).toLowerCase())
}

// The page server's file URL carries the path in its query, so the path's extension counts too.
function isVideo(url: string, mimeType: string | undefined, filePath: string | undefined): boolean {
  if (mimeType?.startsWith('video/')) return true
  return hasVideoExtension(url) || (filePath !== undefined && hasVideoExtension(filePath))
}

export function readItem(raw: unknown): PreviewItem | null {
  if (!isRecord(raw) || typeof raw.url !== 'string') return null
  const url = raw.url
  const mimeType = typeof raw.mimeType === 'string' ? raw.mimeType : undefined
  const filePath = typeof raw.filePath === 'string' && raw.filePath ? raw.filePath : pathFromUrl(url)
  const type = raw.type === 'image' || raw.type === 'video' ? raw.type : isVideo(url, mimeType, filePath) ? 'video' : 'image'
  const name = typeof raw.name === 'string' ? raw.name : ''
  return { url, name, type, ...(filePath ? { filePath } : {}), ...(mimeType ? { mimeType } : {}) }
}

// The start data {"images", "initialIndex"}; the program sends no "type".
export function readPreviewStart(data: unknown): PreviewStart | null {
  if (!isRecord(data) || !Array.isArray(data.images) || 'type' in data) return null
  const items = data.images.map(readItem).filter((item): item is PreviewItem => item !== null)
  const given = typeof data.initialIndex === 'number' && Number.isInteger(data.initialIndex) ? data.initialIndex : 0
  return { items, index: given >= 0 && given < items.length ? given : 0 }
}

export interface ViewState {
  scale: number
  rotation: number
  x: number
  y: number
}

export const freshView = (): ViewState => ({ scale: 1, rotation: 0, x: 0, y: 0 })

const clampScale = (scale: number) => Math.min(limits.maxScale, Math.max(limits.minScale, scale))

export const zoomIn = (scale: number) => clampScale(scale * limits.buttonStep)
export const zoomOut = (scale: number) => clampScale(scale / limits.buttonStep)
export const wheelZoom = (scale: number, deltaY: number) => clampScale(scale * (deltaY < 0 ? limits.wheelIn : limits.wheelOut))
export const rotateLeft = (rotation: number) => rotation + limits.rotateStep

// The index a step lands on, or none outside the list.
export function stepIndex(index: number, step: number, length: number): number | undefined {
  const next = index + step
  return next >= 0 && next < length ? next : undefined
}

export type CopyArgs = { dataUrl: string } | { filePath: string } | { filePath: string; asFile: true }

// What "copy" hands the program: a video as its file; an image as its rendered picture, else (a
// picture that cannot be read back, a failed load) as its file; nothing without either.
export function copyArgs(item: PreviewItem, rendered: string | null): CopyArgs | undefined {
  if (item.type === 'video') return item.filePath ? { filePath: item.filePath, asFile: true } : undefined
  if (rendered) return { dataUrl: rendered }
  return item.filePath ? { filePath: item.filePath } : undefined
}

export function saveAsArgs(item: PreviewItem, rendered: string | null): Record<string, string | undefined> {
  if (item.type === 'video') return { filePath: item.filePath, fileName: item.name }
  return { filePath: item.filePath, ...(rendered ? { dataUrl: rendered } : {}), fileName: item.name }
}

export function favoritePrefill(item: PreviewItem): { type: 'file' | 'image'; content: string; filePath?: string; mimeType: string } {
  const video = item.type === 'video'
  return {
    type: video ? 'file' : 'image',
    content: item.url,
    filePath: item.filePath,
    mimeType: item.mimeType || (video ? 'video/mp4' : 'image/jpeg'),
  }
}

export function videoSource(item: PreviewItem, base: string, token: string): string {
  if (base && item.filePath) return `${base}/media?token=${token}&p=${encodeURIComponent(item.filePath)}`
  return item.url
}

export function playerTime(seconds: unknown): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '0:00'
  return formatDuration(seconds)
}

export const speeds = [3, 2, 1.5, 1.25, 1, 0.5] as const
