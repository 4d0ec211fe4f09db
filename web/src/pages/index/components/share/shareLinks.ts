// The share drawer's link list, its defaults for new links and the messages of a share. No
// drawing here.
import type { TranslationKey } from '@/i18n/keys'
export interface ShareLink {
  shareId: string
  fileName: string
  filePath: string
  url: string
  oneTime: boolean
  requireApproval: boolean
  active: boolean
  downloadCount: number
  createdAt: number
}

export interface ShareDefaults {
  oneTime: boolean
  requireApproval: boolean
}

export const shareDefaultsKey = 'share-drawer-settings'

// Both switches are on unless the stored object turns one off.
export function readShareDefaults(storage: Storage): ShareDefaults {
  try {
    const stored = JSON.parse(storage.getItem(shareDefaultsKey) ?? '{}') as Partial<Record<keyof ShareDefaults, unknown>> | null
    return {
      oneTime: typeof stored?.oneTime === 'boolean' ? stored.oneTime : true,
      requireApproval: typeof stored?.requireApproval === 'boolean' ? stored.requireApproval : true,
    }
  } catch {
    return { oneTime: true, requireApproval: true }
  }
}

export function writeShareDefaults(storage: Storage, defaults: ShareDefaults): void {
  storage.setItem(shareDefaultsKey, JSON.stringify({ oneTime: defaults.oneTime, requireApproval: defaults.requireApproval }))
}

// What a visitor types to open a link: the share id's last four characters, in lower case.
export function extractionCode(shareId: string): string {
  return shareId.slice(-4).toLowerCase()
}

export function matchingLinks(links: readonly ShareLink[], search: string): ShareLink[] {
  const wanted = search.trim().toLowerCase()
  return wanted ? links.filter((link) => link.fileName.toLowerCase().includes(wanted)) : [...links]
}

export interface ShareOutcome {
  key: TranslationKey
  count?: number
}

// The message after sharing `pathCount` paths of which the last link was or was not copied.
export function shareOutcome(pathCount: number, copied: boolean): ShareOutcome {
  if (pathCount === 1) return { key: copied ? '分享链接已生成，已复制到剪贴板' : '分享链接已生成' }
  return { key: copied ? '已生成 {count} 个分享链接，最新链接已复制到剪贴板' : '已生成 {count} 个分享链接', count: pathCount }
}

export interface ShareBridge {
  invoke(channel: string, ...args: unknown[]): Promise<unknown>
}

// Creates one link per path in turn with the defaults; the URLs made and the errors met.
export async function createLinks(bridge: ShareBridge, paths: readonly string[], defaults: ShareDefaults) {
  const urls: string[] = []
  const errors: string[] = []
  for (const path of paths) {
    const reply = (await bridge.invoke('create-share-link', path, defaults.oneTime, defaults.requireApproval)) as {
      success?: unknown
      url?: unknown
      share?: { url?: unknown }
      error?: unknown
    } | null
    const url = typeof reply?.url === 'string' ? reply.url : typeof reply?.share?.url === 'string' ? reply.share.url : ''
    if (reply?.success === true && url) urls.push(url)
    else if (typeof reply?.error === 'string' && reply.error) errors.push(reply.error)
  }
  return { urls, errors }
}
