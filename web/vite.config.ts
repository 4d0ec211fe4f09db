import { resolve } from 'node:path'
import { defineConfig } from 'vitest/config'
import type { Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { plainFontNames, preloadBodyFont } from './scripts/shippedFonts'

// The eight window pages, each built to <page>.html at the top of dist/.
export const pages = [
  'index',
  'chatPopup',
  'chatSearch',
  'floatWidget',
  'imagePreview',
  'deviceDetails',
  'markdownEditor',
  'about',
] as const

// The day of the build as YYYYMMDD (UTC; SOURCE_DATE_EPOCH fixes it for a reproducible build),
// shown by the about window when the program does not give its own.
// The maker's web site, opened by the about window; empty opens nothing. The program's build hands
// its own configured site here, so that the pages never offer links the program cannot open.
const makerWebsite = process.env.OMBRELIN_WEBSITE ?? ''

// Writes the site the pages were built with next to them; the program's build refuses to pack
// pages whose site differs from its own.
export function makerSiteFile(website: string): Plugin {
  return {
    name: 'maker-site-file',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'maker-site.txt', source: website })
    },
  }
}

export default defineConfig({
  define: {
    __MAKER_WEBSITE__: JSON.stringify(makerWebsite),
  },
  // Relative asset paths: the pages are served from ombrelin://app/ and from the headless
  // shell's page server alike.
  base: './',
  plugins: [plainFontNames(), vue(), tailwindcss(), preloadBodyFont(), makerSiteFile(makerWebsite)],
  resolve: { alias: { '@': resolve(__dirname, 'src') } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Never inline assets as data: URLs: the pages' font-src allows only our own files.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: Object.fromEntries(pages.map((page) => [page, resolve(__dirname, `${page}.html`)])),
    },
  },
  test: {
    environment: 'happy-dom',
    // Each test file runs in a fresh context of a worker that keeps its test DOM and loaded
    // libraries: as isolated as a worker of its own, at a quarter of the processor time, most of
    // which went to starting a DOM and loading the libraries again for every file.
    pool: 'vmThreads',
    setupFiles: ['src/test/setup.ts'],
    // Long enough for the longest wait for a state on a busy machine.
    testTimeout: 30_000,
    include: ['src/**/*.test.ts', 'scripts/**/*.test.ts'],
  },
})
