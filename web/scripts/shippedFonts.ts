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

// Every page asks for the Latin face of its body font as it starts, so that the face is in before
// the first layout instead of being fetched by it and laid out a second time.
export function preloadBodyFont(face = /^assets\/space-grotesk-latin-wght-normal-[\w-]+\.woff2$/): Plugin {
  return {
    name: 'preload-body-font',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const file = Object.keys(context.bundle ?? {}).find((name) => face.test(name))
        if (!file) return []
        return [{ tag: 'link', attrs: { rel: 'preload', href: `./${file}`, as: 'font', type: 'font/woff2', crossorigin: '' }, injectTo: 'head' }]
      },
    },
  }
}
