import { renderMarkdown } from '@/utils/markdown'
import { iconDrawings } from '@/assets/icons'

// The preview shows local text only: an image or other resource from another address would tell
// that address that the text is being read. Such an element becomes a small placeholder holding
// its alternative text; only data: and blob: addresses load. (The page's Content-Security-Policy
// refuses remote images and media as well.)
const resourceAttributes = ['src', 'srcset', 'poster', 'background', 'data', 'xlink:href']

function isLocalAddress(address: string): boolean {
  return /^(data|blob):/i.test(address.trim())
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

export function withoutRemoteResources(html: string, doc: Document = document): string {
  if (!html) return ''
  const template = doc.createElement('template')
  template.innerHTML = html
  for (const element of Array.from(template.content.querySelectorAll('*'))) {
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

export function renderLocalPreview(text: string): string {
  return withoutRemoteResources(renderMarkdown(text))
}
