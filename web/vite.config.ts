import { resolve } from 'node:path'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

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

export default defineConfig({
  // Relative asset paths: the pages are served from ombrelin://app/ and from the headless
  // shell's page server alike.
  base: './',
  plugins: [vue(), tailwindcss()],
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
    include: ['src/**/*.test.ts', 'scripts/**/*.test.ts'],
  },
})
