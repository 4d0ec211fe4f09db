import { afterEach, describe, expect, it } from 'vitest'
import { installFakeBridge } from '@/test/fakeBridge'

describe('the about window at start', () => {
  afterEach(() => {
    document.body.innerHTML = ''
    document.body.style.backgroundColor = ''
    window.localStorage.clear()
  })

  it('paints the root and the body in the stored theme before any start message', async () => {
    installFakeBridge()
    window.localStorage.setItem('theme-mode', 'dark')
    document.body.innerHTML = '<div id="app"></div>'
    await import('./main')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.documentElement.style.backgroundColor).toBe('#090b1a')
    expect(document.body.style.backgroundColor).toBe('#090b1a')
  }, 60_000)
})
