import { afterEach, describe, expect, it, vi } from 'vitest'
import themeInit from '../../public/themeInit.js?raw'
import { applyStoredTheme } from './theme'

function systemPrefersDark(dark: boolean) {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) => ({ matches: dark && query === '(prefers-color-scheme: dark)' }) as MediaQueryList,
  )
}

const root = () => document.documentElement
const appliers: Array<[string, () => void]> = [
  ['themeInit.js', () => new Function(themeInit)()],
  ['applyStoredTheme', () => void applyStoredTheme(document, window, true)],
]

afterEach(() => {
  vi.restoreAllMocks()
  localStorage.clear()
  root().className = ''
  root().removeAttribute('style')
})

describe.each(appliers)('%s', (_name, apply) => {
  it.each([
    [null, true, true, 'rgb(9, 11, 26)', 'light dark'],
    [null, false, false, 'rgb(248, 250, 252)', 'light dark'],
    ['auto', true, true, 'rgb(9, 11, 26)', 'light dark'],
    ['light', true, false, 'rgb(248, 250, 252)', 'light'],
    ['dark', false, true, 'rgb(9, 11, 26)', 'dark'],
    ['blue', true, false, 'rgb(248, 250, 252)', 'light'],
  ])('stored %s, system dark %s: dark %s', (stored, systemDark, dark, background, scheme) => {
    if (stored !== null) localStorage.setItem('theme-mode', stored)
    root().classList.add(dark ? 'stale' : 'dark')
    systemPrefersDark(systemDark)
    apply()
    expect(root().classList.contains('dark')).toBe(dark)
    expect(normalizeColour(root().style.backgroundColor)).toBe(background)
    expect(root().style.colorScheme).toBe(scheme)
  })

  it('goes on with the defaults when storage cannot be read', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    systemPrefersDark(false)
    expect(() => apply()).not.toThrow()
    expect(error).toHaveBeenCalled()
  })
})

function normalizeColour(colour: string): string {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour)
  if (!hex) return colour
  return `rgb(${hex.slice(1).map((part) => parseInt(part, 16)).join(', ')})`
}
