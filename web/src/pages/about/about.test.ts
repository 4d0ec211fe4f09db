import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import App from './App.vue'
import { makerSite, versionLine } from '@/utils/appVersion'
import { installFakeBridge } from '@/test/fakeBridge'

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.restoreAllMocks()
})

async function open(answers: Record<string, (...args: unknown[]) => unknown> = {}) {
  const bridge = installFakeBridge(answers)
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  return bridge
}

const post = async (data: unknown, source: unknown = window) => {
  window.dispatchEvent(new MessageEvent('message', { data, source: source as Window }))
  await flushPromises()
}

describe('the about window', () => {
  it.each([
    [{ version: '1.0.18', buildDate: '20261217' }, '1.0.18', '20261217'],
    [{ version: '1.0.18', buildDate: '' }, '1.0.18', '20260907'],
    [null, '1.0.0', '20260907'],
  ])('the version reply %j reads version %s, build %s', (reply, version, build) => {
    expect(versionLine(reply)).toEqual({ version, buildDate: build })
  })

  it('shows the build date the program names none with, as the settings page does', async () => {
    await open({ 'get-app-version': () => ({ version: '2.3.4', buildDate: '' }) })
    expect(wrapper!.find('[data-test="version"]').text()).toBe('版本 2.3.4 (Build 20260907)')
  })

  it('shows the version and the build from the program', async () => {
    await open({ 'get-app-version': () => ({ version: '2.3.4', buildDate: '20261201' }) })
    expect(wrapper!.find('[data-test="version"]').text()).toBe('版本 2.3.4 (Build 20261201)')
  })

  it('keeps 1.0.0 and no build after a refused version request', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await open({
      'get-app-version': () => {
        throw 'refused'
      },
    })
    expect(wrapper!.find('[data-test="version"]').text()).toBe('版本 1.0.0')
  })

  it('shows its window once its own start message has set the theme, and not for a stranger', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const bridge = await open()
    await post({ type: 'init-about', theme: 'dark' }, null)
    expect(bridge.invoked.filter(([channel]) => channel === 'window-show')).toHaveLength(0)
    await post({ type: 'init-about', theme: 'dark' })
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.body.style.backgroundColor).toBe('#090b1a')
    expect(bridge.invoked.filter(([channel]) => channel === 'window-show')).toHaveLength(1)
    bridge.emit('init-about', { theme: 'light' })
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    expect(bridge.invoked.filter(([channel]) => channel === 'window-show')).toHaveLength(2)
  })

  it('offers no links that would open nothing when no site is configured', async () => {
    await open()
    expect(wrapper!.find('[data-test="agreement"]').exists()).toBe(false)
    expect(wrapper!.find('[data-test="website"]').exists()).toBe(false)
  })

  it('links open the site and its documents; Escape closes the window', async () => {
    makerSite.website = 'https://example.org'
    const bridge = await open().finally(() => (makerSite.website = ''))
    await wrapper!.find('[data-test="website"]').trigger('click')
    await wrapper!.find('[data-test="agreement"]').trigger('click')
    await wrapper!.find('[data-test="privacy"]').trigger('click')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(bridge.sent).toEqual([
      ['open-external', ['https://example.org']],
      ['open-local-doc', ['agreement']],
      ['open-local-doc', ['privacy']],
      ['window-close', []],
    ])
  })
})
