import { readonly, ref, watch, type Ref } from 'vue'
import type { ThemeMode } from '@/shared/theme'

export type Theme = 'light' | 'dark'

const sharedPalette: Record<string, string> = {
  '--el-color-primary': '#0066FF',
  '--el-color-primary-dark-2': '#0052CC',
  '--el-border-radius-base': '12px',
  '--el-border-radius-small': '8px',
  '--el-border-radius-round': '20px',
  '--el-border-radius-circle': '100%',
  '--el-font-family': "'Space Grotesk', 'Noto Sans SC', sans-serif",
}

// Each variable's value in the dark and in the light theme.
const themedPalette: Record<string, [dark: string, light: string]> = {
  '--el-color-primary-light-3': ['#3385FF', 'rgba(0, 102, 255, 0.7)'],
  '--el-color-primary-light-5': ['#66A3FF', 'rgba(0, 102, 255, 0.5)'],
  '--el-color-primary-light-7': ['#99C2FF', 'rgba(0, 102, 255, 0.3)'],
  '--el-color-primary-light-8': ['#B3D1FF', 'rgba(0, 102, 255, 0.2)'],
  '--el-color-primary-light-9': ['#CCE0FF', 'rgba(0, 102, 255, 0.1)'],
  '--el-bg-color': ['#0d1020', '#ffffff'],
  '--el-bg-color-page': ['#090b1a', '#f8fafc'],
  '--el-bg-color-overlay': ['rgba(13, 16, 32, 0.95)', 'rgba(255, 255, 255, 0.95)'],
  '--el-text-color-primary': ['#ffffff', '#1e293b'],
  '--el-text-color-regular': ['#e8eaed', '#334155'],
  '--el-text-color-secondary': ['#b8bcc4', '#64748b'],
  '--el-text-color-placeholder': ['#888c94', '#94a3b8'],
  '--el-text-color-disabled': ['rgba(255, 255, 255, 0.3)', '#cbd5e1'],
  '--el-border-color': ['rgba(255, 255, 255, 0.12)', '#e2e8f0'],
  '--el-border-color-light': ['rgba(255, 255, 255, 0.08)', '#f1f5f9'],
  '--el-border-color-lighter': ['rgba(255, 255, 255, 0.05)', '#f8fafc'],
  '--el-border-color-extra-light': ['rgba(255, 255, 255, 0.03)', '#fafafa'],
  '--el-fill-color': ['rgba(255, 255, 255, 0.06)', '#f1f5f9'],
  '--el-fill-color-light': ['rgba(255, 255, 255, 0.04)', '#f8fafc'],
  '--el-fill-color-lighter': ['rgba(255, 255, 255, 0.02)', '#fafafa'],
  '--el-fill-color-extra-light': ['rgba(255, 255, 255, 0.01)', '#ffffff'],
  '--el-fill-color-dark': ['rgba(255, 255, 255, 0.02)', '#e2e8f0'],
  '--el-fill-color-darker': ['rgba(0, 0, 0, 0.2)', '#cbd5e1'],
  '--el-fill-color-blank': ['transparent', '#ffffff'],
  '--el-mask-color': ['rgba(9, 11, 26, 0.85)', 'rgba(0, 0, 0, 0.5)'],
  '--el-mask-color-extra-light': ['rgba(9, 11, 26, 0.35)', 'rgba(0, 0, 0, 0.1)'],
  '--el-box-shadow': ['0 8px 32px 0 rgba(0, 102, 255, 0.15)', '0 4px 6px -1px rgba(0, 0, 0, 0.1), 0 2px 4px -1px rgba(0, 0, 0, 0.06)'],
  '--el-box-shadow-light': ['0 4px 16px 0 rgba(0, 102, 255, 0.15)', '0 2px 4px 0 rgba(0, 0, 0, 0.05)'],
  '--el-box-shadow-lighter': ['0 2px 8px 0 rgba(0, 102, 255, 0.06)', '0 1px 2px 0 rgba(0, 0, 0, 0.03)'],
  '--el-box-shadow-dark': ['0 12px 48px 0 rgba(0, 0, 0, 0.4)', '0 10px 15px -3px rgba(0, 0, 0, 0.1), 0 4px 6px -2px rgba(0, 0, 0, 0.05)'],
}

// The Element Plus variables of a theme.
export function elementPalette(theme: Theme): Record<string, string> {
  const palette = { ...sharedPalette }
  for (const [name, [dark, light]] of Object.entries(themedPalette)) palette[name] = theme === 'dark' ? dark : light
  return palette
}

const modes: readonly string[] = ['light', 'dark', 'auto']
const darkQuery = '(prefers-color-scheme: dark)'

export interface ThemeEnvironment {
  document: Document
  window: Window
  // The native window theme: "system" follows the desktop.
  setNativeTheme(theme: 'system' | Theme): Promise<unknown>
}

export interface ThemeStore {
  themeMode: Readonly<Ref<ThemeMode>>
  currentTheme: Readonly<Ref<Theme>>
  setThemeMode(mode: ThemeMode): void
}

function storedMode(win: Window): ThemeMode {
  try {
    const stored = win.localStorage.getItem('theme-mode')
    if (stored && modes.includes(stored)) return stored as ThemeMode
  } catch (error) {
    console.error('[ThemeStore]', error)
  }
  return 'auto'
}

export function createThemeStore(env: ThemeEnvironment): ThemeStore {
  const { document: doc, window: win } = env
  const themeMode = ref<ThemeMode>(storedMode(win))
  const currentTheme = ref<Theme>('dark')

  const apply = (theme: Theme) => {
    console.log('[ThemeStore] Applying theme:', theme, themeMode.value)
    const root = doc.documentElement
    const auto = themeMode.value === 'auto'
    const background = theme === 'dark' ? '#090b1a' : '#f8fafc'
    root.classList.toggle('dark', theme === 'dark')
    root.style.colorScheme = auto ? 'light dark' : theme
    root.style.backgroundColor = background
    if (doc.body) doc.body.style.backgroundColor = background
    env.setNativeTheme(auto ? 'system' : theme).catch(() => {})
    for (const [name, value] of Object.entries(elementPalette(theme))) root.style.setProperty(name, value)
    currentTheme.value = theme
    console.log('[ThemeStore] Current classList:', root.classList.value)
  }

  const update = () => {
    console.log('[ThemeStore] Updating theme, mode:', themeMode.value)
    const mode = themeMode.value
    apply(mode === 'auto' ? (win.matchMedia(darkQuery).matches ? 'dark' : 'light') : mode)
  }

  watch(themeMode, (mode) => {
    try {
      win.localStorage.setItem('theme-mode', mode)
    } catch (error) {
      console.error('[ThemeStore]', error)
    }
    console.log('[ThemeStore] Theme mode changed to:', mode)
    update()
  }, { flush: 'sync' })

  win.matchMedia(darkQuery).addEventListener?.('change', () => {
    if (themeMode.value === 'auto') update()
  })
  update()

  return {
    themeMode: readonly(themeMode),
    currentTheme: readonly(currentTheme),
    setThemeMode(mode) {
      themeMode.value = mode
    },
  }
}

let shared: ThemeStore | undefined

// The window's one theme store, made on first use.
export function useTheme(): ThemeStore {
  shared ??= createThemeStore({
    document,
    window,
    setNativeTheme: (theme) => window.electron.ipcRenderer.invoke('set-native-theme', theme),
  })
  return shared
}
