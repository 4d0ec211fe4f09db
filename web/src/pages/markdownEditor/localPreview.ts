import { renderMarkdown } from '@/utils/markdown'
import { iconDrawings } from '@/assets/icons'

// The preview loads nothing from the network: an image or other resource from another address
// would tell that address that the text is being read. Such an element becomes a small
// placeholder holding its alternative text. Images of this computer's own files that the text
// names by absolute path show through the shell's file address; data: and
// blob: addresses load as they are. (The page's Content-Security-Policy refuses remote images
// and media as well.)
const resourceAttributes = ['src', 'srcset', 'poster', 'background', 'data', 'xlink:href']

export type FileUrl = (path: string) => string

function isLocalAddress(address: string): boolean {
  return /^(data|blob):/i.test(address.trim())
}

// The local path an image address names, or none: an absolute path ("/home/…"). The Markdown
// renderer percent-encodes addresses, and its cleaning drops file: and drive-letter ones.
export function localImagePath(address: string): string | undefined {
  let trimmed = address.trim()
  try {
    trimmed = decodeURI(trimmed)
  } catch {
    return undefined
  }
  return trimmed.startsWith('/') && !trimmed.startsWith('//') ? trimmed : undefined
}

function placeholderFor(element: Element, doc: Document): HTMLElement {
  const span = doc.createElement('span')
  span.className = 'remote-resource'
  const alt = element.getAttribute('alt')?.trim()
  const icon = doc.createElement('span')
  icon.className = 'ms-icon'
  icon.setAttribute('aria-hidden', 'true')
  icon.innerHTML = iconDrawings['image'] ?? ''
  span.append(icon)
  if (alt) span.append(` ${alt}`)
  return span
}

export function withoutRemoteResources(html: string, fileUrl?: FileUrl, doc: Document = document): string {
  if (!html) return ''
  const template = doc.createElement('template')
  template.innerHTML = html
  for (const element of Array.from(template.content.querySelectorAll('*'))) {
    const path = element.tagName === 'IMG' && fileUrl ? localImagePath(element.getAttribute('src') ?? '') : undefined
    if (path && !element.hasAttribute('srcset')) {
      element.setAttribute('src', fileUrl!(path))
      continue
    }
    const remote = resourceAttributes.some((name) => {
      const value = element.getAttribute(name)
      return value !== null && !isLocalAddress(value)
    })
    if (!remote) continue
    if (element.tagName === 'IMG') element.replaceWith(placeholderFor(element, doc))
    else for (const name of resourceAttributes) element.removeAttribute(name)
  }
  return template.innerHTML
}

export function renderLocalPreview(text: string, fileUrl?: FileUrl): string {
  return withoutRemoteResources(renderMarkdown(text), fileUrl)
}
