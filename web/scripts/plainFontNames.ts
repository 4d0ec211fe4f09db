import type { Plugin } from 'vite'

// The shipped fonts go by the names the pages and the Element Plus theme ask for ("Space Grotesk",
// "Noto Sans SC", "Material Symbols Outlined"), not by their packages' names with " Variable".
export function plainFontNames(): Plugin {
  return {
    name: 'plain-font-names',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]@fontsource-variable[\\/].*\.css$/.test(id)) return null
      return { code: code.replace(/font-family: '([^']+) Variable'/g, "font-family: '$1'"), map: null }
    },
  }
}
