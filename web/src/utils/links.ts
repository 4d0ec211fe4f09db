import { invoke, ipc } from './ipc'

// A link: http://, https:// or www. followed by characters that are neither white space nor
// < > " { } | \ ^ ` [ ].
const linkSource = String.raw`(?:https?:\/\/|www\.)[^\s<>"{}|\\^` + '`' + String.raw`\[\]]+`

export function containsLink(text: string): boolean {
  return new RegExp(linkSource, 'i').test(text ?? '')
}

export function isPureLink(text: string): boolean {
  return new RegExp(`^${linkSource}$`, 'i').test((text ?? '').trim())
}

export function extractFirstUrl(text: string): string | undefined {
  const match = new RegExp(linkSource, 'i').exec(text ?? '')
  if (!match) return undefined
  return /^www\./i.test(match[0]) ? `https://${match[0]}` : match[0]
}

const openableProtocols = new Set(['http:', 'https:', 'mailto:'])

// The address a page may open for a link text: only what new URL() reads as an absolute http:,
// https: or mailto: address; anything else stays inert text.
export function safeLinkHref(candidate: string): string | undefined {
  const text = (candidate ?? '').trim()
  const withScheme = /^www\./i.test(text) ? `https://${text}` : text
  let url: URL
  try {
    url = new URL(withScheme)
  } catch {
    return undefined
  }
  if (!openableProtocols.has(url.protocol)) return undefined
  if (url.protocol !== 'mailto:' && !url.hostname) return undefined
  return url.href
}

// Opens a link from Markdown or chat text in the default browser, when it is a safe link.
export function openSafeLink(candidate: string): boolean {
  const href = safeLinkHref(candidate)
  if (!href) return false
  ipc()?.send('open-external', href)
  return true
}

export interface LinkMeta {
  url: string
  title?: string
  description?: string
  icon?: string
  image?: string
}

const linkMetaCache = new Map<string, LinkMeta>()
const linkMetaRunning = new Map<string, Promise<LinkMeta>>()

export function getCachedLinkMeta(url: string): LinkMeta | undefined {
  return linkMetaCache.get(url)
}

export function fetchLinkMeta(url: string): Promise<LinkMeta> {
  const cached = linkMetaCache.get(url)
  if (cached) return Promise.resolve(cached)
  const running = linkMetaRunning.get(url)
  if (running) return running
  const request = invoke('fetch-link-meta', url)
    .then((reply) => {
      const data = (reply ?? {}) as Partial<LinkMeta>
      return {
        url: typeof data.url === 'string' && data.url ? data.url : url,
        title: data.title,
        description: data.description,
        icon: data.icon,
        image: data.image,
      }
    })
    .catch(() => ({ url }))
    .then((meta) => {
      linkMetaCache.set(url, meta)
      linkMetaRunning.delete(url)
      return meta
    })
  linkMetaRunning.set(url, request)
  return request
}
