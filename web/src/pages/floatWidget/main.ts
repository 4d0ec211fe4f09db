import { startPage } from '@/shared/startPage'
import { listenOwnWindowMessages } from '../ownWindowMessages'
import { applyWidgetTheme, readThemeUpdate } from './theme'
import App from './App.vue'

// The float widget applies its own theme before it mounts and keeps its root transparent.
applyWidgetTheme()
window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => applyWidgetTheme())
window.addEventListener('storage', (event) => {
  if (event.key === 'theme-mode') applyWidgetTheme()
})
listenOwnWindowMessages('[FloatWidget]', readThemeUpdate, ({ theme }) => {
  window.__FLOAT_WIDGET_THEME__ = theme
  applyWidgetTheme(theme)
})
startPage(App)
