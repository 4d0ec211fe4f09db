import { shell } from '@/shell'
import { extensionOf } from './items'

const imageSet = new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'heic', 'heif', 'avif'])
const videoSet = new Set(['mp4', 'webm', 'mov', 'avi', 'mkv', 'm4v', 'ogv', 'flv', 'wmv', '3gp'])

export function isImageFile(typeOrExtension: string | undefined, fileName?: string): boolean {
  const first = (typeOrExtension ?? '').trim()
  if (first.startsWith('image/') && !first.includes('svg')) return true
  if (first && !first.includes('/')) {
    const lower = first.toLowerCase()
    if (lower === 'image' || imageSet.has(lower) || imageSet.has(extensionOf(lower))) return true
  }
  const name = (fileName ?? '').trim().toLowerCase()
  return name === 'image' || imageSet.has(extensionOf(name))
}

export function isVideoFile(typeOrExtension: string | undefined, fileName?: string): boolean {
  const first = (typeOrExtension ?? '').trim()
  if (first.startsWith('video/')) return true
  if (first && !first.includes('/')) {
    const lower = first.toLowerCase()
    if (videoSet.has(lower) || videoSet.has(extensionOf(lower))) return true
  }
  return videoSet.has(extensionOf((fileName ?? '').trim().toLowerCase()))
}

// The address under which this page shows a local file; empty for no path.
export function localFileUrl(path: string | undefined | null): string {
  return path ? shell().convertFileSrc(path) : ''
}

export function hostName(url: string): string {
  try {
    return new URL(url).hostname
  } catch {
    return url
  }
}
