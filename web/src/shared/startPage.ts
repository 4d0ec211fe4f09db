import { createApp, type App, type Component } from 'vue'
import type { Router } from 'vue-router'
import { installPageBridge } from '@/bridge'
import { startLanguage, t } from '@/i18n/useLanguage'
import { createPinia, setActivePinia } from 'pinia'
import { startMainWindowStores } from '@/stores/mainWindow'
import { applyStoredTheme } from './theme'
// Every page ships the Latin and the CJK body font: a machine without a system CJK font would
// otherwise show Chinese as empty boxes.
import '@/styles/fonts-body'
import '@/styles/theme.css'

export interface PageOptions {
  // The UI library, where the page uses it (see withElementPlus).
  ui?: (app: App) => void
  router?: Router
  // $t in templates (every page but the about window).
  templateTranslation?: boolean
  // Applies the stored theme once more at module start, to the body too.
  reapplyTheme?: boolean
}

// The start-up every page shares: the bridge exists before the page's own code runs, then the
// language module starts (the stored language is in force before it returns, the system locale
// follows when the native side answers), the application is built and mounted on #app.
export function startPage(root: Component, options: PageOptions = {}) {
  installPageBridge()
  void startLanguage()
  const app = createApp(root)
  // Stores are started by services outside components too, so the page's store set is active at once.
  const pinia = createPinia()
  setActivePinia(pinia)
  app.use(pinia)
  startMainWindowStores()
  options.ui?.(app)
  if (options.router) app.use(options.router)
  if (options.templateTranslation !== false) app.config.globalProperties.$t = t
  if (options.reapplyTheme) applyStoredTheme(document, window, true)
  app.mount('#app')
  return app
}

declare module 'vue' {
  interface ComponentCustomProperties {
    $t: typeof t
  }
}
