import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createSettings, settingsKey, type SettingsDeps } from './settingsModel'

// A bridge that records every call in order and answers from a table; an answer that is an
// Error rejects.
function recordingBridge(answers: Record<string, unknown> = {}) {
  const calls: Array<[string, ...unknown[]]> = []
  return {
    calls,
    channels: () => calls.map(([channel]) => channel),
    bridge: {
      async invoke(channel: string, ...args: unknown[]) {
        calls.push([channel, ...args])
        const answer = answers[channel]
        if (answer instanceof Error) throw answer
        return typeof answer === 'function' ? answer(...args) : (answer ?? null)
      },
      send(channel: string, ...args: unknown[]) {
        calls.push([`send:${channel}`, ...args])
      },
    },
  }
}

function setup(answers: Record<string, unknown> = {}, extra: Partial<SettingsDeps> = {}) {
  const recorded = recordingBridge({
    'get-current-device': { name: 'Desk', defaultName: 'Desk' },
    'get-app-version': { version: '1.0.18', buildDate: '' },
    'get-auto-start': true,
    ...answers,
  })
  const toasts: string[] = []
  const reloaded: string[] = []
  const settings = createSettings({
    bridge: recorded.bridge,
    storage: window.localStorage,
    platformText: 'Linux x86_64',
    language: { current: () => 'system', set: () => {} },
    toast: (text) => toasts.push(text),
    success: () => {},
    reloadTransfers: async () => void reloaded.push('transfers'),
    reloadChat: async () => void reloaded.push('chat'),
    ...extra,
  })
  return { ...recorded, settings, toasts, reloaded }
}

const stored = () => JSON.parse(window.localStorage.getItem(settingsKey) ?? 'null')

beforeEach(() => {
  window.localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

describe('settings load', () => {
  it('reads the device first, then tells the native side each stored value once', async () => {
    const { settings, channels, calls } = setup({ 'db:kv:get': (key: string) => (key === 'set-discovery-interval' ? '45' : null) })
    await settings.load()
    const order = channels()
    expect(order).toContain('get-current-device')
    expect(order.indexOf('get-current-device')).toBeLessThan(order.findIndex((channel) => channel.startsWith('set-')))
    const pushes = ['set-notification-sound', 'set-notification-details', 'set-show-unread-badge', 'set-stealth-mode', 'set-prevent-sleep', 'set-delete-permanently', 'set-history-limit', 'set-discovery-interval']
    for (const push of pushes) expect(order.filter((channel) => channel === push), push).toHaveLength(1)
    const stored = settings.state.values
    expect(calls).toContainEqual(['set-notification-sound', stored.notificationSound])
    expect(calls).toContainEqual(['set-stealth-mode', stored.stealthMode])
    // An interval outside the slider's stops is kept and written back as text; the two switches
    // read as their defaults, so nothing is sent for them.
    expect(calls.find(([channel]) => channel === 'set-discovery-interval')).toEqual(['set-discovery-interval', '45'])
    expect(settings.state.buildDate).toBe('20260907')
    expect(settings.state.loading).toBe(false)
  })

  it('writes the default object when none is stored, and what it saves loads back the same', async () => {
    const { settings } = setup()
    await settings.load()
    expect(stored()).toMatchObject({ deviceName: 'Desk', storagePath: '~/Ombrelin', httpPort: 38888, e2eEnabled: true })
    await settings.setSaveFirst('notificationDetails', 'sender')
    await settings.setCallFirst('stealthMode', true)
    await settings.changeLimit('chat', 1)
    const { settings: again } = setup()
    await again.load()
    expect(again.state.values).toEqual(settings.state.values)
    expect(again.state.chatStop).toBe(1)
  })

  it('reads stored values back by their own rules and keeps an off-list limit', async () => {
    window.localStorage.setItem(
      settingsKey,
      JSON.stringify({ deviceName: 'Mine', storagePath: '', e2eEnabled: 0, allowInsecureData: 'yes', historyLimit: 750, notificationDetails: '' }),
    )
    const { settings, calls } = setup({ 'get-auto-start': false })
    await settings.load()
    const values = settings.state.values
    expect(values).toMatchObject({ deviceName: 'Mine', storagePath: '~/Ombrelin', e2eEnabled: true, allowInsecureData: false, autoStart: false })
    expect(values.historyLimit).toBe(750)
    expect(settings.state.historyStop).toBe(4) // the 1000 stop
    expect(values.notificationDetails).toBe('all')
    expect(calls).toContainEqual(['set-history-limit', 750])
  })

  it('keeps the built-in values and writes nothing when the stored object is unreadable', async () => {
    window.localStorage.setItem(settingsKey, '{broken')
    const { settings } = setup()
    await settings.load()
    expect(window.localStorage.getItem(settingsKey)).toBe('{broken')
    expect(settings.state.values.storagePath).toBe('~/Ombrelin')
  })

  it('reads the saved personal key from the native side, never from browser storage', async () => {
    const { settings } = setup({ 'db:kv:get': (key: string) => (key === 'set-e2e-personal-key' ? 'k3y' : null) })
    await settings.load()
    expect(settings.state.savedPersonalKey).toBe('k3y')
    expect(window.localStorage.getItem(settingsKey)).not.toContain('k3y')
  })
})

async function loaded(answers: Record<string, unknown> = {}) {
  const setupResult = setup(answers)
  await setupResult.settings.load()
  setupResult.calls.length = 0
  return setupResult
}

describe('settings save and pushes', () => {
  it('stores first, then names the tray, then pushes folder and limits in order, past a failure', async () => {
    const { settings, calls } = await loaded({ 'set-storage-path': new Error('denied') })
    await settings.setStoragePath('/srv/in')
    expect(stored().storagePath).toBe('/srv/in')
    expect(calls).toEqual([
      ['send:tray-update-self-name', 'Desk'],
      ['set-storage-path', '/srv/in'],
      ['set-history-limit', 1000],
      ['set-chat-message-limit', 500],
    ])
  })

  it.each([
    ['preventSleep' as const, 'set-prevent-sleep', '设置防止休眠失败', false],
    ['stealthMode' as const, 'set-stealth-mode', '设置隐身模式失败', false],
    ['autoStart' as const, 'set-auto-start', '设置开机启动失败', true], // keeps its new position
  ])('a rejected %s shows its toast and saves nothing', async (key, channel, toast, kept) => {
    const { settings, toasts } = await loaded({ [channel]: new Error('no') })
    const before = settings.state.values[key]
    await settings.setCallFirst(key, !before)
    expect(toasts).toEqual([toast])
    expect(settings.state.values[key]).toBe(kept ? !before : before)
    expect(stored()[key]).toBe(before)
  })

  it('saves the notification rows before calling, so a failed call still changes the stored value', async () => {
    const { settings, channels } = await loaded({ 'set-notification-sound': new Error('no') })
    await settings.setSaveFirst('notificationSound', false)
    expect(channels()).toEqual(['send:tray-update-self-name', 'set-storage-path', 'set-history-limit', 'set-chat-message-limit', 'set-notification-sound'])
    expect(stored().notificationSound).toBe(false)
  })

  it('turning encryption off asks first; cancelling sends nothing and keeps it on', async () => {
    const { settings, calls } = await loaded()
    await settings.setGuarded('e2eEnabled', false)
    expect(settings.state.confirming).toBe('e2eOff')
    await settings.answerConfirmation(false)
    expect(calls).toEqual([])
    expect(settings.state.values.e2eEnabled).toBe(true)
    await settings.setGuarded('e2eEnabled', false)
    await settings.answerConfirmation(true)
    expect(calls[0]).toEqual(['set-e2e-enabled', false])
    expect(stored().e2eEnabled).toBe(false)
  })

  it('turning clipboard sync off turns file sync off natively and in storage', async () => {
    const { settings, calls } = await loaded()
    await settings.setGuarded('clipboardSync', true)
    await settings.answerConfirmation(true)
    await settings.setCallFirst('clipboardFileSync', true)
    calls.length = 0
    await settings.setGuarded('clipboardSync', false)
    expect(calls.slice(0, 2)).toEqual([['set-clipboard-sync', false], ['set-clipboard-file-sync', false]])
    expect(stored()).toMatchObject({ clipboardSync: false, clipboardFileSync: false })
  })

  it('saves a personal key only when it changed, and keeps it out of browser storage', async () => {
    const { settings, calls } = await loaded()
    await settings.savePersonalKey()
    expect(calls).toEqual([])
    settings.state.personalKeyInput = 'secret words'
    await settings.savePersonalKey()
    expect(calls[0]).toEqual(['set-e2e-personal-key', 'secret words'])
    expect(settings.state.savedPersonalKey).toBe('secret words')
    expect(window.localStorage.getItem(settingsKey)).not.toContain('secret')
  })

  it('commits a blank name as the default name and an unchanged one not at all', async () => {
    const { settings, calls } = await loaded()
    await settings.commitDeviceName('Desk ')
    expect(calls).toEqual([])
    await settings.commitDeviceName('   ')
    expect(calls).toEqual([])
    await settings.commitDeviceName('Studio')
    expect(stored().deviceName).toBe('Studio')
    expect(calls.filter(([channel]) => channel === 'send:tray-update-self-name').length).toBe(2)
  })
})

describe('settings limits', () => {
  it('asks before shrinking below the stored count, then saves and reloads', async () => {
    const { settings, calls, reloaded } = await loaded({ 'db:transfers:getAll': Array.from({ length: 600 }, () => ({})) })
    await settings.changeLimit('history', 3)
    expect(settings.state.shrink).toEqual({ kind: 'history', count: 600, target: 500, stop: 3 })
    expect(calls.map(([channel]) => channel)).toEqual(['db:transfers:getAll'])
    await settings.answerShrink(true)
    expect(settings.state.values.historyLimit).toBe(500)
    expect(calls).toContainEqual(['set-history-limit', 500])
    expect(reloaded).toEqual(['transfers'])
  })

  it('saves at once when the target is not below the count; a cancel keeps the committed stop', async () => {
    const { settings, calls } = await loaded({ 'db:chat:getAll': { a: [1, 2], b: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map(() => ({})) } })
    await settings.changeLimit('chat', 7)
    expect(settings.state.shrink).toBeUndefined()
    expect(calls).toContainEqual(['set-chat-message-limit', 5000])
    expect(settings.state.chatStop).toBe(7)
    const { settings: other } = await loaded({ 'db:transfers:getAll': Array.from({ length: 150 }, () => ({})) })
    await other.changeLimit('history', 0)
    await other.answerShrink(false)
    expect(other.state.historyStop).toBe(4)
    expect(other.state.values.historyLimit).toBe(1000)
  })
})

describe('settings limit races', () => {
  it('drops the answer to a change the user already left, so only the last stop counts', async () => {
    const answers: Array<(list: unknown[]) => void> = []
    const { settings } = await loaded({ 'db:transfers:getAll': () => new Promise((resolve) => answers.push(resolve)) })
    const first = settings.changeLimit('history', 0)
    const last = settings.changeLimit('history', 6)
    answers[1]!(Array.from({ length: 150 }, () => ({})))
    await last
    answers[0]!(Array.from({ length: 150 }, () => ({})))
    await first
    expect(settings.state.shrink).toBeUndefined()
    expect(settings.state.values.historyLimit).toBe(3000)
    expect(settings.state.historyStop).toBe(6)
    expect(settings.state.historyShownStop).toBe(6)
  })

  it('never replaces an open shrink dialog with a later answer', async () => {
    const answers: Array<(list: unknown[]) => void> = []
    const { settings } = await loaded({ 'db:transfers:getAll': () => new Promise((resolve) => answers.push(resolve)) })
    const first = settings.changeLimit('history', 1)
    answers[0]!(Array.from({ length: 600 }, () => ({})))
    await first
    expect(settings.state.shrink).toMatchObject({ target: 200, count: 600 })
    await settings.changeLimit('history', 0)
    expect(answers).toHaveLength(1)
    expect(settings.state.shrink).toMatchObject({ target: 200 })
    await settings.answerShrink(false)
    expect(settings.state.historyShownStop).toBe(4)
  })
})

describe('settings network rows', () => {
  it.each([
    ['the discovery switch', 'set-auto-discovery'],
    ['the interval', 'set-discovery-interval'],
    ['the address switch', 'set-auto-update-device-ip'],
  ])('never writes a default over %s when it cannot be read, and loads the others', async (_row, failing) => {
    const storedValues: Record<string, string> = {
      'set-auto-discovery': 'false',
      'set-discovery-interval': '60',
      'set-auto-update-device-ip': 'false',
    }
    const { settings, calls } = setup({
      'db:kv:get': (key: string) => {
        if (key === failing) throw new Error('locked')
        return storedValues[key] ?? null
      },
    })
    await settings.load()
    expect(calls.filter(([channel]) => channel === failing)).toEqual([])
    const pushed = calls.filter(([channel]) => channel in storedValues)
    const expected = Object.entries(storedValues)
      .filter(([key]) => key !== failing)
      .map(([key, text]) => [key, key === 'set-discovery-interval' ? text : false])
    expect(pushed).toEqual(expected)
  })

  it('keeps a failed native call inside the page', async () => {
    const { settings } = setup({ 'set-auto-discovery': new Error('down') })
    await settings.load()
    await expect(settings.setAutoDiscovery(false)).resolves.toBeUndefined()
    expect(settings.state.autoDiscovery).toBe(false)
  })
})

describe('a name from elsewhere', () => {
  it('takes the event name, else the stored one, without saving', async () => {
    const { settings, calls } = await loaded()
    expect(settings.nameFromElsewhere('Studio')).toBe('Studio')
    window.localStorage.setItem(settingsKey, JSON.stringify({ ...stored(), deviceName: 'Stored' }))
    expect(settings.nameFromElsewhere('')).toBe('Stored')
    expect(settings.state.values.deviceName).toBe('Stored')
    expect(settings.state.committedName).toBe('Stored')
    expect(calls).toEqual([])
  })
})

describe('factory reset', () => {
  it('clears every key of browser storage and asks the native side to reset', async () => {
    const { settings, calls } = await loaded()
    window.localStorage.setItem('theme-mode', 'dark')
    expect(await settings.factoryReset()).toBe(true)
    expect(window.localStorage.length).toBe(0)
    expect(calls).toEqual([['reset-all-data']])
  })

  it('reports a failed native reset and leaves the cleared storage cleared', async () => {
    const { settings, toasts } = await loaded({ 'reset-all-data': new Error('disk') })
    window.localStorage.setItem('theme-mode', 'dark')
    expect(await settings.factoryReset()).toBe(false)
    expect(window.localStorage.length).toBe(0)
    expect(toasts).toEqual(['清空数据失败，请重试'])
    expect(settings.state.resetting).toBe(false)
  })
})

describe('update check', () => {
  it.each([
    ['an update', { hasUpdate: true, version: '2.1.0' }, '2.1.0'],
    ['no update', { hasUpdate: false, version: '2.1.0' }, undefined],
    ['a failed check', new Error('offline'), undefined],
  ])('shows its notice for %s only after the busy second', async (_case, answer, shown) => {
    vi.useFakeTimers()
    try {
      const { settings } = setup({ 'check-for-update': answer })
      settings.state.updateVersion = 'stale'
      const checking = settings.checkForUpdate()
      expect(settings.state.checkingUpdate).toBe(true)
      expect(settings.state.updateVersion).toBeUndefined()
      await vi.advanceTimersByTimeAsync(999)
      expect(settings.state.checkingUpdate).toBe(true)
      await vi.advanceTimersByTimeAsync(1)
      await checking
      expect(settings.state.checkingUpdate).toBe(false)
      expect(settings.state.updateVersion).toBe(shown)
    } finally {
      vi.useRealTimers()
    }
  })

  it('runs one check at a time and saves the automatic update choice', async () => {
    vi.useFakeTimers()
    try {
      const { settings, channels } = setup({ 'check-for-update': { hasUpdate: false } })
      const first = settings.checkForUpdate()
      await settings.checkForUpdate()
      await vi.advanceTimersByTimeAsync(1000)
      await first
      expect(channels().filter((channel) => channel === 'check-for-update')).toHaveLength(1)
    } finally {
      vi.useRealTimers()
    }
    const { settings } = setup()
    await settings.setAutoUpdate(true)
    expect(stored().autoUpdate).toBe(true)
  })
})
