// The file-type icon images by kind.
const files = import.meta.glob<string>('./*.svg', { eager: true, query: '?url', import: 'default' })

export const fileTypeImages: Record<string, string> = Object.fromEntries(
  Object.entries(files).map(([path, url]) => [path.slice(2, -4), url]),
)
