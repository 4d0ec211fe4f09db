import type { Plugin } from 'vite'

// The shipped body fonts go by the names the pages ask for ("Space Grotesk", "Noto Sans SC"), not
// by their packages' names with " Variable": the Element Plus theme names them plainly, and a
// family the page does not have costs a font lookup for every text style on the first layout.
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
