import MarkdownIt from 'markdown-it'
import type Token from 'markdown-it/lib/token.mjs'
import footnote from 'markdown-it-footnote'
import deflist from 'markdown-it-deflist'
import mark from 'markdown-it-mark'
import sub from 'markdown-it-sub'
import sup from 'markdown-it-sup'
import taskLists from 'markdown-it-task-lists'
import createDOMPurify, { type DOMPurify } from 'dompurify'
import { escapeHtml } from '@/i18n/useLanguage'
import { safeLinkHref } from './links'

const markdown = new MarkdownIt({ html: false, breaks: true, linkify: true, typographer: true })
  .use(footnote)
  .use(deflist)
  .use(mark)
  .use(sub)
  .use(sup)
  .use(taskLists, { enabled: true, label: true, labelAfter: true })

// An address inside the same document, such as a footnote's "#fn1": it only moves the view.
export function isSameDocumentFragment(href: string): boolean {
  return /^#[\w:.-]+$/.test(href)
}

// A link whose address is neither an absolute http:, https: or mailto: address nor a fragment of
// this document becomes a plain span.
function disarmLinks(children: Token[]) {
  const open: Token[] = []
  for (const token of children) {
    if (token.type === 'link_open') {
      const given = token.attrGet('href') ?? ''
      const href = safeLinkHref(given)
      if (isSameDocumentFragment(given)) {
        token.attrs = [['href', given]]
      } else if (href) {
        token.attrSet('href', href)
        token.attrSet('target', '_blank')
        token.attrSet('rel', 'noopener noreferrer')
      } else {
        token.tag = 'span'
        token.attrs = null
      }
      open.push(token)
    } else if (token.type === 'link_close') {
      const opening = open.pop()
      if (opening?.tag === 'span') token.tag = 'span'
    }
  }
}

markdown.core.ruler.push('safe_links', (state) => {
  for (const token of state.tokens) if (token.children) disarmLinks(token.children)
})

let purifier: DOMPurify | undefined

// DOMPurify's default cleaning (scripts, event attributes, javascript: and other unsafe addresses
// go), plus: an anchor keeps its address only when it is a safe link, and then opens in a new
// window with rel="noopener noreferrer", or a fragment of this document; no other element keeps a
// target or rel.
function sanitizer(): DOMPurify {
  if (purifier) return purifier
  purifier = createDOMPurify(window)
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeType !== 1) return
    const element = node as Element
    element.removeAttribute('rel')
    element.removeAttribute('target')
    if (element.tagName !== 'A' || !element.hasAttribute('href')) return
    const given = element.getAttribute('href') ?? ''
    if (isSameDocumentFragment(given)) return
    const href = safeLinkHref(given)
    if (href) {
      element.setAttribute('href', href)
      element.setAttribute('target', '_blank')
      element.setAttribute('rel', 'noopener noreferrer')
    } else {
      element.removeAttribute('href')
    }
  })
  return purifier
}

// DOMPurify hands its input back unchanged where it cannot work; then nothing of it is markup.
export function cleanHtml(html: string): string {
  const cleaner = sanitizer()
  if (!cleaner.isSupported) return escapeHtml(html)
  return cleaner.sanitize(html, { ADD_ATTR: ['target'] }) as string
}

export function renderMarkdown(text: string): string {
  if (!text || !text.trim()) return ''
  return cleanHtml(markdown.render(text))
}

const markdownPatterns: RegExp[] = [
  /^#{1,6}\s/m,
  /^\s*>\s/m,
  /^\s*[-*+]\s/m,
  /^\s*\d+\.\s/m,
  /```[\s\S]*?```/,
  /~~~[\s\S]*?~~~/,
  /\*\*[^\n]+?\*\*/,
  /__[^\n]+?__/,
  /~~[^\n]+?~~/,
  /`[^`\n]+`/,
  /!\[[^\]]*\]\([^)]*\)/,
  /\[[^\]]+\]\([^)]+\)/,
  /^\|.*\|$/m,
  /^\s*[-*+]\s+\[[ xX]\]\s/m,
  /\^\[[^\]]+\]/,
  /^\[\^[^\]]+\]:/m,
  /==[^=\n]+==/,
  /~[^~\n]+~/,
  /\^[^^\n]+\^/,
]

export function looksLikeMarkdown(text: string): boolean {
  const trimmed = (text ?? '').trim()
  if (trimmed.length < 2) return false
  return markdownPatterns.some((pattern) => pattern.test(trimmed))
}

// The address of a clicked link inside rendered Markdown, when it may be opened.
export function linkFromClick(event: Event): string | undefined {
  const start = event.target as Element | null
  const anchor = start && typeof start.closest === 'function' ? start.closest('[href]') : null
  if (!anchor) return undefined
  const href = anchor.getAttribute('href') || (anchor as HTMLAnchorElement).href || ''
  if (!href || href.startsWith('#')) return undefined
  return safeLinkHref(href)
}
