import { describe, expect, it } from 'vitest'
import { deviceCategory, deviceDisplayName, deviceIconKey, deviceModelLabel, deviceTypeLabel } from './device'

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

describe('deviceCategory', () => {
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
