import { isRecord } from '../ownWindowMessages'

declare global {
  interface Window {
    __FLOAT_WIDGET_THEME__?: string
  }
}

export type WidgetThemeMode = 'light' | 'dark' | 'auto'

const asMode = (value: unknown): WidgetThemeMode | undefined =>
  value === 'light' || value === 'dark' || value === 'auto' ? value : undefined

// The widget's mode: the one given, else the one the program set when it made the window, else
// the pages' stored choice, else following the system.
export function widgetThemeMode(given: unknown, win: Window = window): WidgetThemeMode {
  const explicit = asMode(given) ?? asMode(win.__FLOAT_WIDGET_THEME__)
  if (explicit) return explicit
  try {
    return asMode(win.localStorage.getItem('theme-mode')) ?? 'auto'
  } catch {
    return 'auto'
  }
}

// Applies the theme to the transparent root and tells the component ("float-widget-theme-change").
export function applyWidgetTheme(given?: unknown, win: Window = window): 'dark' | 'light' {
  const mode = widgetThemeMode(given, win)
  const dark = mode === 'dark' || (mode === 'auto' && win.matchMedia?.('(prefers-color-scheme: dark)').matches === true)
  const root = win.document.documentElement
  root.classList.toggle('dark', dark)
  root.dataset.theme = dark ? 'dark' : 'light'
  root.style.colorScheme = mode === 'auto' ? 'light dark' : mode
  root.style.background = 'transparent'
  if (win.document.body) win.document.body.style.background = 'transparent'
  const theme = dark ? 'dark' : 'light'
  win.dispatchEvent(new CustomEvent('float-widget-theme-change', { detail: theme }))
  return theme
}

export function readThemeUpdate(data: unknown): { theme: WidgetThemeMode } | null {
  if (!isRecord(data) || data.type !== 'float-widget-theme-update') return null
  return { theme: data.theme === 'dark' || data.theme === 'light' ? data.theme : 'auto' }
}
