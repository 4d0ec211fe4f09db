// Device names, kinds and icons as the pages show them.
import { deviceIconImages } from '@/assets/devices'

export interface DeviceLike {
  remark?: unknown
  name?: unknown
  type?: unknown
  platform?: unknown
  model?: unknown
}

export type DeviceIconKey =
  | 'desktop_mac'
  | 'desktop_windows'
  | 'laptop_mac'
  | 'laptop_windows'
  | 'linux'
  | 'phone_android'
  | 'phone_harmony'
  | 'phone_iphone'
  | 'tablet_android'
  | 'tablet_harmony'
  | 'tablet_ios'
  | 'macmini'

// Zero-width characters and control characters never make a name.
function cleanName(value: unknown): string {
  if (typeof value !== 'string') return ''
  // eslint-disable-next-line no-control-regex -- control characters are what this removes
  return value.replace(/[\u200B-\u200D\uFEFF\u0000-\u001F\u007F]/g, '').trim()
}

export function deviceDisplayName(device: DeviceLike | null | undefined): string {
  if (!device) return ''
  return cleanName(device.remark) || cleanName(device.name)
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')
const has = (haystack: string, ...words: string[]) => words.some((word) => haystack.includes(word))
const harmony = ['harmony', 'hongmeng', 'hmos']

export function deviceIconKey(type: unknown, platform: unknown, model: unknown, name: unknown): DeviceIconKey {
  const kind = text(type)
  const os = text(platform).toLowerCase()
  const modelText = text(model).toLowerCase()
  const nameText = text(name).toLowerCase()
  if (has(modelText, 'macmini', 'mac mini') || has(nameText, 'macmini', 'mac mini')) return 'macmini'
  switch (kind) {
    case 'smartphone':
    case 'phone':
      if (has(os, 'ios', 'iphone')) return 'phone_iphone'
      return has(os, ...harmony) ? 'phone_harmony' : 'phone_android'
    case 'tablet_mac':
    case 'tablet':
      if (has(os, 'ios', 'ipad')) return 'tablet_ios'
      return has(os, ...harmony) ? 'tablet_harmony' : 'tablet_android'
    case 'laptop_mac':
    case 'desktop_mac':
    case 'laptop_windows':
    case 'desktop_windows':
      return kind
    case 'computer':
    case 'pc':
    case 'desktop':
    case 'laptop':
      if (has(os, 'linux')) return 'linux'
      if (has(os, 'mac', 'darwin')) return 'desktop_mac'
      return kind === 'laptop' ? 'laptop_windows' : 'desktop_windows'
  }
  if (has(os, 'linux')) return 'linux'
  if (has(os, 'ipad')) return 'tablet_ios'
  if (has(os, 'ios', 'iphone')) return 'phone_iphone'
  if (has(os, ...harmony)) return 'phone_harmony'
  if (has(os, 'mac', 'darwin')) return 'desktop_mac'
  if (has(os, 'windows', 'win')) return 'desktop_windows'
  return 'phone_android'
}

export function deviceIconImage(type: unknown, platform: unknown, model: unknown, name: unknown): string {
  return deviceIconImages[deviceIconKey(type, platform, model, name)] ?? deviceIconImages.phone_android ?? ''
}

const typeLabels: Record<string, string> = {
  smartphone: '手机',
  tablet_mac: '平板',
  laptop_mac: '笔记本',
  desktop_mac: '台式电脑',
  desktop_windows: 'Windows 台式机',
  laptop_windows: 'Windows 笔记本',
  computer: '电脑',
}

// Shown as they stand, in every language.
export function deviceTypeLabel(type: unknown): string {
  return typeof type === 'string' && Object.hasOwn(typeLabels, type) ? (typeLabels[type] ?? '未知设备') : '未知设备'
}

export function deviceModelLabel(device: DeviceLike | null | undefined): string {
  if (!device) return '未提供'
  const model = text(device.model).trim()
  if (model) return model
  const platform = text(device.platform).trim()
  const label = deviceTypeLabel(device.type)
  return platform ? `${platform} · ${label}` : label
}

const keptTypes = new Set(['laptop_mac', 'desktop_mac', 'laptop_windows', 'desktop_windows', 'computer'])

export function deviceCategory(type: unknown): 'phone' | 'tablet' | 'computer' | undefined {
  if (type === 'smartphone') return 'phone'
  if (type === 'tablet_mac') return 'tablet'
  if (typeof type === 'string' && keptTypes.has(type)) return 'computer'
  return undefined
}
