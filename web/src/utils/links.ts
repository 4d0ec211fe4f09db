import { escapeHtml } from '@/i18n/useLanguage'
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

// Chat text as HTML: cut to `limit` characters first, then every piece escaped, and only the
// pieces that are safe links wrapped in anchors.
export function chatTextToHtml(text: string, limit = Infinity): string {
  const raw = [...(text ?? '')].slice(0, limit).join('')
  const pattern = new RegExp(linkSource, 'gi')
  let html = ''
  let last = 0
  for (const match of raw.matchAll(pattern)) {
    const start = match.index ?? 0
    html += escapeHtml(raw.slice(last, start))
    const href = safeLinkHref(match[0])
    html += href
      ? `<a href="${escapeHtml(href)}" target="_blank" rel="noopener noreferrer">${escapeHtml(match[0])}</a>`
      : escapeHtml(match[0])
    last = start + match[0].length
  }
  return html + escapeHtml(raw.slice(last))
}

export interface HighlightPiece {
  text: string
  match: boolean
}

// Splits raw text around every case-insensitive occurrence of the query; the pieces are shown as
// text, never as HTML.
export function highlightPieces(text: string, query: string): HighlightPiece[] {
  const source = text ?? ''
  const needle = (query ?? '').trim().toLowerCase()
  if (!needle) return source ? [{ text: source, match: false }] : []
  const lower = source.toLowerCase()
  const pieces: HighlightPiece[] = []
  let from = 0
  for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
    if (at > from) pieces.push({ text: source.slice(from, at), match: false })
    pieces.push({ text: source.slice(at, at + needle.length), match: true })
    from = at + needle.length
  }
  if (from < source.length) pieces.push({ text: source.slice(from), match: false })
  return pieces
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
