// The icon set's drawings by name ("nav/chat", "setting/lock", ...), as SVG text.
const files = import.meta.glob<string>('./**/*.svg', { eager: true, query: '?raw', import: 'default' })

export const iconDrawings: Record<string, string> = Object.fromEntries(
  Object.entries(files).map(([path, svg]) => [path.slice(2, -4), svg]),
)

// Drawings some pages inline themselves.
export const rawIcons = {
  faceToFace: iconDrawings['action/face-to-face'],
  help: iconDrawings['action/help'],
  qr: iconDrawings['action/qr'],
  settings: iconDrawings['action/settings'],
  share: iconDrawings['action/share'],
  update: iconDrawings['action/update'],
  favorites: iconDrawings['nav/favorites'],
}

const parsedDrawings = new Map<string, Element | undefined>()

// A fresh copy of a drawing as an element: each drawing is parsed once, then copied.
export function iconElement(name: string): Element | undefined {
  if (!Object.hasOwn(iconDrawings, name)) return undefined
  if (!parsedDrawings.has(name)) {
    const template = document.createElement('template')
    template.innerHTML = iconDrawings[name] ?? ''
    parsedDrawings.set(name, template.content.firstElementChild ?? undefined)
  }
  return parsedDrawings.get(name)?.cloneNode(true) as Element | undefined
}
