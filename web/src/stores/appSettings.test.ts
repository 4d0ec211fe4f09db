import { beforeEach, describe, expect, it } from 'vitest'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { firstStartSettings, typedSettings, useAppSettings } from './appSettings'

describe('first-start settings', () => {
  it.each([
    [{ defaultName: 'Desk', name: 'host' }, 'Win32', 'Desk', 'C:\\Users\\Public\\Documents\\Ombrelin'],
    [{ defaultName: '', name: 'host' }, 'MacIntel', 'host', '~/Documents/Ombrelin'],
    [null, 'Linux x86_64', 'My Device', '~/Ombrelin'],
  ])('device %j on %s: name %s, storage %s', (device, platform, name, storage) => {
    const settings = firstStartSettings(device, platform)
    expect(settings.deviceName).toBe(name)
    expect(settings.storagePath).toBe(storage)
  })

  it('reads every default back as a setting of its type, following the system language', () => {
    const defaults = firstStartSettings({ name: 'pc' }, 'Linux x86_64')
    expect(typedSettings(JSON.parse(JSON.stringify(defaults)))).toEqual(defaults)
    expect(defaults).toMatchObject({ language: 'system', autoUpdate: false, autoStart: true, clipboardSync: false, e2eEnabled: true })
    expect(firstStartSettings(null, '', 'en').language).toBe('en')
  })

  it('reads only values of the right type', () => {
    expect(typedSettings({ historyLimit: '100', chatMessageLimit: 200, notificationDetails: 'loud', language: 'en', extra: 1 })).toEqual({
      chatMessageLimit: 200,
      language: 'en',
    })
  })
})

describe('app-settings store', () => {
  let bridge: RecordingBridge
  beforeEach(() => {
    bridge = useRecordingBridge()
  })

  it('writes the defaults once, then merges updates and follows other writers', () => {
    const store = useAppSettings()
    expect(store.exists).toBe(false)
    expect(store.writeFirstStartDefaults({ name: 'pc' }, 'Linux')).toBe(true)
    expect(store.writeFirstStartDefaults({ name: 'other' }, 'Linux')).toBe(false)
    expect(store.settings.deviceName).toBe('pc')
    store.update({ clipboardSync: true })
    expect(JSON.parse(bridge.storage.getItem('app-settings')!)).toMatchObject({ deviceName: 'pc', clipboardSync: true })
    bridge.storage.setItem('app-settings', JSON.stringify({ historyLimit: 100 }))
    expect(store.get('historyLimit')).toBe(100)
    expect(store.settings.deviceName).toBeUndefined()
  })

  it('counts an unreadable object as empty when updating, and leaves an absent one alone', () => {
    const store = useAppSettings()
    store.updateIfPresent({ skipShortcutPrompt: true })
    expect(bridge.storage.getItem('app-settings')).toBeNull()
    bridge.storage.setItem('app-settings', '{broken')
    store.update({ skipShortcutPrompt: true })
    expect(JSON.parse(bridge.storage.getItem('app-settings')!)).toEqual({ skipShortcutPrompt: true })
  })
})
