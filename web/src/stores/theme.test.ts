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
  // The last column: the panels' background and the main text colour the page is drawn with.
  const darkColours = ['#0d1020', '#ffffff']
  const lightColours = ['#ffffff', '#1e293b']
  it.each([
    [null, true, 'auto', 'dark', 'system', 'light dark', darkColours],
    ['bogus', false, 'auto', 'light', 'system', 'light dark', lightColours],
    ['light', true, 'light', 'light', 'light', 'light', lightColours],
    ['dark', false, 'dark', 'dark', 'dark', 'dark', darkColours],
  ])('stored %s with a dark system %s: mode %s, theme %s', (stored, dark, mode, theme, native, scheme, colours) => {
    if (stored) localStorage.setItem('theme-mode', stored)
    prefersDark = dark
    const store = makeStore()
    expect(store.themeMode.value).toBe(mode)
    expect(store.currentTheme.value).toBe(theme)
    expect(root().classList.contains('dark')).toBe(theme === 'dark')
    expect(root().style.colorScheme).toBe(scheme)
    expect(nativeThemes).toEqual([native])
    for (const [name, value] of Object.entries(elementPalette(theme as 'dark' | 'light'))) {
      expect(root().style.getPropertyValue(name)).toBe(value)
    }
    expect(['--el-bg-color', '--el-text-color-primary'].map((name) => root().style.getPropertyValue(name))).toEqual(colours)
    expect(root().style.getPropertyValue('--el-color-primary')).toBe('#0066FF')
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

// Relative luminance of a #rrggbb colour.
function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const channel = Number.parseInt(hex.slice(at, at + 2), 16) / 255
    return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!
}
const contrast = (a: string, b: string) => (Math.max(luminance(a), luminance(b)) + 0.05) / (Math.min(luminance(a), luminance(b)) + 0.05)

describe('Element Plus palettes', () => {
  it.each(['dark', 'light'] as const)('keep text readable on the %s page and panels', (theme) => {
    const palette = elementPalette(theme)
    for (const background of ['--el-bg-color', '--el-bg-color-page']) {
      expect(contrast(palette['--el-text-color-primary']!, palette[background]!)).toBeGreaterThanOrEqual(7)
      expect(contrast(palette['--el-text-color-regular']!, palette[background]!)).toBeGreaterThanOrEqual(4.5)
    }
  })

  it('switching the theme replaces every variable the other theme set', () => {
    const store = makeStore()
    store.setThemeMode('dark')
    store.setThemeMode('light')
    for (const [name, value] of Object.entries(elementPalette('light'))) expect(root().style.getPropertyValue(name)).toBe(value)
    expect(Object.keys(elementPalette('dark'))).toEqual(Object.keys(elementPalette('light')))
  })
})
