// The device icon images by key.
const files = import.meta.glob<string>('./*.svg', { eager: true, query: '?url', import: 'default' })

export const deviceIconImages: Record<string, string> = Object.fromEntries(
  Object.entries(files).map(([path, url]) => [path.slice(2, -4), url]),
)
