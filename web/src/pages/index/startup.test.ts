import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { firstStartSettings, useAppSettings } from '@/stores/appSettings'
import { createLanguage, type LanguageSetting } from '@/i18n/useLanguage'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { runStartup, shortcutPromptDelayMs, updateCheckDelayMs, type StartupDeps } from './startup'

type Call = [kind: 'invoke' | 'send', channel: string, ...args: unknown[]]

function harness(answers: Record<string, (...args: unknown[]) => unknown> = {}) {
  const calls: Call[] = []
  const screens: string[] = []
  const deps: StartupDeps = {
    ipc: {
      async invoke(channel, ...args) {
        calls.push(['invoke', channel, ...args])
        const answer = answers[channel]
        return answer ? answer(...args) : null
      },
      send(channel, ...args) {
        calls.push(['send', channel, ...args])
      },
    },
    settings: useAppSettings(),
    language: () => 'system' as LanguageSetting,
    storage: localStorage,
    platform: 'Linux x86_64',
    now: () => 42,
    showPortInUse: () => screens.push('port-in-use'),
    showShortcutPrompt: () => screens.push('shortcut'),
    startServices: () => calls.push(['send', '(services started)']),
  }
  return { deps, calls, screens, channels: () => calls.map((call) => call[1]) }
}

let bridge: RecordingBridge
// The settings store and the start-up share the page's storage, as in the window.
const localStorage = {
  getItem: (key: string) => bridge.storage.getItem(key),
  setItem: (key: string, value: string) => bridge.storage.setItem(key, value),
}

beforeEach(() => {
  bridge = useRecordingBridge()
  vi.useFakeTimers()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('main window start-up', () => {
  it('on a first start shows the window, stores the defaults, then pushes them in order', async () => {
    const { deps, calls, channels } = harness({ 'get-current-device': () => ({ name: 'host', defaultName: 'Desk' }) })
    await runStartup(deps)
    expect(channels()).toEqual([
      'window-show',
      'check-port-occupied',
      '(services started)',
      'get-current-device',
      'set-auto-start',
      'tray-update-self-name',
      'set-storage-path',
      'set-clipboard-sync',
      'set-e2e-enabled',
      'set-allow-insecure-data',
      'set-auto-write-received-clipboard',
      'set-skip-clipboard-history',
      'set-delete-permanently',
      'set-history-limit',
      'set-chat-message-limit',
      'set-file-transfer-window',
      'renderer-ready',
    ])
    expect(calls).toContainEqual(['send', 'tray-update-self-name', 'Desk'])
    expect(calls).toContainEqual(['invoke', 'set-clipboard-sync', false])
    expect(calls).toContainEqual(['invoke', 'set-history-limit', 1000])
    expect(JSON.parse(localStorage.getItem('app-settings') ?? '')).toEqual(firstStartSettings({ defaultName: 'Desk' }, 'Linux'))
    expect(localStorage.getItem('last-update-check-time')).toBe('42')
  })

  // A first start under an English system keeps English at the next start (and wherever the
  // stored settings are applied): it stores the choice in effect, "system", not a fixed language.
  it('keeps following the system language after a first start', async () => {
    const environment = {
      storage: localStorage,
      browserLanguage: 'en-US',
      invoke: async () => 'en-US',
      send: () => {},
      on: () => {},
      onStorage: () => {},
    }
    const firstRun = createLanguage({ en: { 设置: 'Settings' } })
    await firstRun.start(environment)
    const { deps } = harness()
    deps.language = () => firstRun.currentLanguage.value
    await runStartup(deps)
    expect(JSON.parse(localStorage.getItem('app-settings') ?? '')).toMatchObject({ language: 'system' })

    const nextRun = createLanguage({ en: { 设置: 'Settings' } })
    await nextRun.start(environment)
    expect(nextRun.resolvedLanguage.value).toBe('en')
    expect(nextRun.t('设置')).toBe('Settings')
  })

  it('keeps a language the user chose before the first settings were written', async () => {
    const { deps } = harness()
    deps.language = () => 'zh-TW'
    await runStartup(deps)
    expect(JSON.parse(localStorage.getItem('app-settings') ?? '')).toMatchObject({ language: 'zh-TW' })
  })

  it.each([
    [true, false, false],
    [true, true, true],
    [false, true, false],
  ])('clipboard sync %s and file sync %s push the file switch: %s', async (sync, files, pushed) => {
    localStorage.setItem('app-settings', JSON.stringify({ clipboardSync: sync, clipboardFileSync: files }))
    const { deps, calls } = harness()
    await runStartup(deps)
    expect(calls).toContainEqual(['invoke', 'set-clipboard-sync', sync])
    expect(calls.some((call) => call[1] === 'set-clipboard-file-sync')).toBe(pushed)
  })

  it('stops pushing after a refused storage path, but not after a refused later setting', async () => {
    localStorage.setItem('app-settings', JSON.stringify({ storagePath: '/x', clipboardSync: false, e2eEnabled: true, historyLimit: 5 }))
    const refused = harness({ 'set-storage-path': () => Promise.reject('bad path') })
    await runStartup(refused.deps)
    expect(refused.channels()).not.toContain('set-clipboard-sync')
    expect(refused.channels().slice(-2)).toEqual(['set-file-transfer-window', 'renderer-ready'])

    const later = harness({ 'set-e2e-enabled': () => Promise.reject('no') })
    await runStartup(later.deps)
    expect(later.channels()).toContain('set-history-limit')
  })

  it('ends at the port-in-use screen when the port is taken', async () => {
    const { deps, channels, screens } = harness({ 'check-port-occupied': () => true })
    await runStartup(deps)
    expect(channels()).toEqual(['window-show', 'check-port-occupied'])
    expect(screens).toEqual(['port-in-use'])
  })

  it('goes on when showing the window fails', async () => {
    const { deps, channels } = harness({ 'window-show': () => Promise.reject('no window') })
    await runStartup(deps)
    expect(channels()).toContain('renderer-ready')
  })

  it('checks for an update silently after a second and offers the shortcut after 1.5 s', async () => {
    localStorage.setItem('app-settings', '{}')
    const { deps, calls, screens } = harness({ 'check-desktop-shortcut': () => false })
    await runStartup(deps)
    expect(calls).not.toContainEqual(['send', 'check-for-updates', { isSilent: true }])
    await vi.advanceTimersByTimeAsync(updateCheckDelayMs)
    expect(calls).toContainEqual(['send', 'check-for-updates', { isSilent: true }])
    expect(screens).toEqual([])
    await vi.advanceTimersByTimeAsync(shortcutPromptDelayMs - updateCheckDelayMs)
    expect(screens).toEqual(['shortcut'])
  })

  it.each([
    ['Linux x86_64', { skipShortcutPrompt: true }],
    ['MacIntel', {}],
  ])('never offers the shortcut on %s with %o', async (platform, settings) => {
    localStorage.setItem('app-settings', JSON.stringify(settings))
    const { deps, channels, screens } = harness({ 'check-desktop-shortcut': () => false })
    deps.platform = platform
    await runStartup(deps)
    await vi.advanceTimersByTimeAsync(shortcutPromptDelayMs)
    expect(channels()).not.toContain('check-desktop-shortcut')
    expect(screens).toEqual([])
  })
})
