import { describe, expect, it } from 'vitest'
import {
  deviceCategory,
  deviceDisplayName,
  deviceIconKey,
  deviceModelLabel,
  deviceTypeLabel,
  normalizeDevice,
} from './device'

describe('device icon key', () => {
  it.each([
    ['desktop', 'Linux', '', '', 'linux'],
    ['phone', 'iOS', '', '', 'phone_iphone'],
    ['smartphone', 'HarmonyOS', '', '', 'phone_harmony'],
    ['smartphone', 'Android', '', '', 'phone_android'],
    ['laptop_windows', 'Mac Mini', 'Mac mini', '', 'macmini'],
    ['smartphone', '', '', 'my macmini', 'macmini'],
    ['tablet', 'iPadOS', '', '', 'tablet_ios'],
    ['tablet_mac', 'hongmeng', '', '', 'tablet_harmony'],
    ['tablet', 'Android', '', '', 'tablet_android'],
    ['laptop_mac', 'Windows', '', '', 'laptop_mac'],
    ['computer', 'Darwin', '', '', 'desktop_mac'],
    ['laptop', 'Windows 11', '', '', 'laptop_windows'],
    ['pc', '', '', '', 'desktop_windows'],
    ['desktop_windows', 'Linux', '', '', 'desktop_windows'],
    ['', 'Windows', '', '', 'desktop_windows'],
    ['watch', 'iPad', '', '', 'tablet_ios'],
    [undefined, undefined, undefined, undefined, 'phone_android'],
  ])('type %s platform %s model %s name %s -> %s', (type, platform, model, name, key) => {
    expect(deviceIconKey(type, platform, model, name)).toBe(key)
  })
})

describe('device names and labels', () => {
  it.each([
    [{ remark: '\u200B\u200B', name: ' Desk ' }, 'Desk'],
    [{ remark: 'Mine\u0007', name: 'Desk' }, 'Mine'],
    [{ remark: '\uFEFF', name: '\u0000' }, ''],
    [null, ''],
  ])('display name of %j is %s', (device, name) => {
    expect(deviceDisplayName(device)).toBe(name)
  })

  it.each([
    [null, '未提供'],
    [{ model: ' Pixel 9 ' }, 'Pixel 9'],
    [{ platform: 'Android', type: 'smartphone' }, 'Android · 手机'],
    [{ type: 'desktop_windows' }, 'Windows 台式机'],
    [{ type: 'watch' }, '未知设备'],
  ])('model label of %j is %s', (device, label) => {
    expect(deviceModelLabel(device)).toBe(label)
  })

  it('labels only the known types', () => {
    expect(deviceTypeLabel('computer')).toBe('电脑')
    expect(deviceTypeLabel('toString')).toBe('未知设备')
  })
})

describe('normalizeDevice', () => {
  it.each([
    [{ type: 'phone', platform: ' Android ' }, 'computer', 'smartphone', 'Android'],
    [{ type: 'tablet' }, 'computer', 'tablet_mac', ''],
    [{ type: 'laptop_windows', platform: 'x' }, 'phone', 'laptop_windows', 'x'],
    [{ platform: 'ipados' }, 'computer', 'tablet_mac', 'ipados'],
    [{ platform: 'hmos' }, 'computer', 'smartphone', 'hmos'],
    [{ platform: 'darwin' }, 'phone', 'desktop_mac', 'darwin'],
    [{ platform: 'linux' }, 'phone', 'computer', 'linux'],
    [{ platform: 'Windows' }, 'laptop_windows', 'laptop_windows', ''],
    [{ platform: 'Windows' }, 'tablet', 'tablet_mac', ''],
    [{ platform: 'Linux' }, 'watch', 'computer', ''],
  ])('%j with fallback %s -> %s on %s', (device, fallback, type, platform) => {
    const normalized = normalizeDevice(device, fallback)
    expect(normalized.type).toBe(type)
    expect(normalized.platform).toBe(platform)
  })

  it('keeps the Windows device on its fallback while its icon is desktop_windows', () => {
    expect(normalizeDevice({ platform: 'Windows' }, 'computer').type).toBe('computer')
    expect(deviceIconKey('', 'Windows', '', '')).toBe('desktop_windows')
  })

  it.each([
    ['smartphone', 'phone'],
    ['tablet_mac', 'tablet'],
    ['laptop_windows', 'computer'],
    ['computer', 'computer'],
    ['phone', undefined],
  ])('category of %s is %s', (type, category) => {
    expect(deviceCategory(type)).toBe(category)
  })
})
