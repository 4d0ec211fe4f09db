export type ThemeMode = 'light' | 'dark' | 'auto'

// The theme rule of themeInit.js, for pages that apply it again after load.
export function applyStoredTheme(doc: Document, win: Window, includeBody = false): boolean {
  let mode = 'auto'
  try {
    mode = win.localStorage.getItem('theme-mode') || 'auto'
  } catch (error) {
    console.error('[theme]', error)
  }
  const auto = mode === 'auto'
  const dark = mode === 'dark' || (auto && win.matchMedia('(prefers-color-scheme: dark)').matches)
  const root = doc.documentElement
  const background = dark ? '#090b1a' : '#f8fafc'
  root.classList.toggle('dark', dark)
  root.style.backgroundColor = background
  root.style.colorScheme = auto ? 'light dark' : dark ? 'dark' : 'light'
  if (includeBody) doc.body.style.backgroundColor = background
  return dark
}
