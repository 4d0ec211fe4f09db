import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createThemeStore, elementPalette } from './theme'

let prefersDark = true
let changeListener: (() => void) | undefined
const nativeThemes: string[] = []

function makeStore() {
  return createThemeStore({
    document,
    window,
    setNativeTheme: async (theme) => void nativeThemes.push(theme),
  })
}

const root = () => document.documentElement

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(window, 'matchMedia').mockImplementation(
    () =>
      ({
        get matches() {
          return prefersDark
        },
        addEventListener: (_type: string, listener: () => void) => (changeListener = listener),
      }) as unknown as MediaQueryList,
  )
})

afterEach(() => {
  vi.restoreAllMocks()
  localStorage.clear()
  root().className = ''
  root().removeAttribute('style')
  nativeThemes.length = 0
  prefersDark = true
})

describe('theme store', () => {
  it.each([
    [null, true, 'auto', 'dark', 'system', 'light dark'],
    ['bogus', false, 'auto', 'light', 'system', 'light dark'],
    ['light', true, 'light', 'light', 'light', 'light'],
    ['dark', false, 'dark', 'dark', 'dark', 'dark'],
  ])('stored %s with a dark system %s: mode %s, theme %s', (stored, dark, mode, theme, native, scheme) => {
    if (stored) localStorage.setItem('theme-mode', stored)
    prefersDark = dark
    const store = makeStore()
    expect(store.themeMode.value).toBe(mode)
    expect(store.currentTheme.value).toBe(theme)
    expect(root().classList.contains('dark')).toBe(theme === 'dark')
    expect(root().style.colorScheme).toBe(scheme)
    expect(nativeThemes).toEqual([native])
    expect(root().style.getPropertyValue('--el-bg-color')).toBe(theme === 'dark' ? '#0d1020' : '#ffffff')
  })

  it('stores a chosen mode and applies it', () => {
    const store = makeStore()
    store.setThemeMode('light')
    expect(localStorage.getItem('theme-mode')).toBe('light')
    expect(store.currentTheme.value).toBe('light')
    expect(nativeThemes).toEqual(['system', 'light'])
    expect(document.body.style.backgroundColor).toMatch(/f8fafc|248, 250, 252/)
  })

  it('follows the system only while the mode is auto', () => {
    const store = makeStore()
    prefersDark = false
    changeListener?.()
    expect(store.currentTheme.value).toBe('light')
    store.setThemeMode('dark')
    prefersDark = false
    changeListener?.()
    expect(store.currentTheme.value).toBe('dark')
  })
})

describe('Element Plus palettes', () => {
  it('share the primary colour and radii, and differ in the rest', () => {
    const dark = elementPalette('dark')
    const light = elementPalette('light')
    expect(dark['--el-color-primary']).toBe('#0066FF')
    expect(light['--el-border-radius-base']).toBe('12px')
    expect(dark['--el-mask-color']).toBe('rgba(9, 11, 26, 0.85)')
    expect(light['--el-mask-color']).toBe('rgba(0, 0, 0, 0.5)')
    expect(Object.keys(dark)).toEqual(Object.keys(light))
  })
})
