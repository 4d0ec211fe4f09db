import { describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createMainRouter, navigateStamped, stampedQuery } from './router'

describe('main window routes', () => {
  it.each([
    ['#/', 'dashboard', 'DashboardView'],
    ['#/devices', 'devices', 'DevicesView'],
    ['#/settings', 'settings', 'SettingsView'],
    ['#/chat', 'chat', 'ChatView'],
    ['#/history', 'history', 'HistoryView'],
  ])('the address %s opens the %s view', async (hash, name, view) => {
    window.location.hash = hash
    const router = createMainRouter()
    await router.replace(router.options.history.location)
    expect(router.currentRoute.value.name).toBe(name)
    const shown = router.currentRoute.value.matched[0]?.components?.default as { __name?: string } | undefined
    expect(shown?.__name).toBe(view)
  }, 30_000)

  it('stamps the query with the time as text, keeping what was given', () => {
    expect(stampedQuery({ action: 'share' }, 1234)).toEqual({ action: 'share', t: '1234' })
  })

  it('reaches the same path twice with a new query', async () => {
    // Only the clock is faked: the views load through real dynamic imports.
    vi.useFakeTimers({ now: 1000, toFake: ['Date'] })
    const router = createMainRouter(createMemoryHistory())
    await router.push('/')
    await navigateStamped(router, '/chat', { deviceId: 'd1' })
    const first = router.currentRoute.value.fullPath
    vi.setSystemTime(2000)
    await navigateStamped(router, '/chat', { deviceId: 'd1' })
    expect(router.currentRoute.value.query).toEqual({ deviceId: 'd1', t: '2000' })
    expect(router.currentRoute.value.fullPath).not.toBe(first)
    vi.useRealTimers()
  }, 30_000)
})
