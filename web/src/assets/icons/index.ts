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
