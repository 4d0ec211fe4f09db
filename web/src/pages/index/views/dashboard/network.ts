import type { PageBridge } from '@/bridge/pageBridge'
import type { TranslationKey } from '@/i18n/keys'

export const defaultPeerPort = 38888
const translatedNames: readonly TranslationKey[] = ['以太网', '局域网']

// What the network line says, kept untranslated so that it follows a change of language at once:
// a text of the translation table, or a network's own name shown as it is.
export type NetworkLabel = { key: TranslationKey } | { name: string }

export interface NetworkState {
  label: NetworkLabel
  // The link speed shown after the name, when the system gives one.
  speed: string
  ip: string
  ips: string[]
  port: number
}

export const initialNetwork = (): NetworkState => ({ label: { key: '获取中...' }, speed: '', ip: '0.0.0.0', ips: [], port: defaultPeerPort })
export const unreadableNetwork = (): NetworkState => ({ label: { key: '网络信息不可用' }, speed: '', ip: '', ips: [], port: defaultPeerPort })

// The network line in the current language.
export function networkText(state: NetworkState, translate: (key: TranslationKey) => string): string {
  const name = 'key' in state.label ? translate(state.label.key) : state.label.name
  return state.speed ? `${name} (${state.speed})` : name
}

// The network name and the own addresses, as the status chip and the QR dialog show them.
export async function readNetwork(bridge: Pick<PageBridge, 'invoke'>): Promise<NetworkState> {
  const wifi = (await bridge.invoke('get-wifi-info')) as { ssid?: unknown; speed?: unknown } | null
  const ssid = typeof wifi?.ssid === 'string' && wifi.ssid && wifi.ssid !== '未连接' ? wifi.ssid : ''
  const label: NetworkLabel = !ssid
    ? { key: '未连接WiFi' }
    : (translatedNames as readonly string[]).includes(ssid)
      ? { key: ssid as TranslationKey }
      : { name: ssid }
  const speed = ssid && typeof wifi?.speed === 'string' ? wifi.speed : ''
  const device = (await bridge.invoke('get-current-device')) as { ip?: unknown; ips?: unknown; port?: unknown } | null
  const ip = typeof device?.ip === 'string' ? device.ip : ''
  const ips = Array.isArray(device?.ips) ? device.ips.filter((item): item is string => typeof item === 'string') : ip ? [ip] : []
  const port = typeof device?.port === 'number' ? device.port : defaultPeerPort
  return { label, speed, ip, ips, port }
}

// The UDP port devices answer discovery on.
export const discoveryPort = 38890

// What the browser's offline event leaves of the network line: no network, no addresses.
export function offlineNetwork(current: NetworkState): NetworkState {
  return { ...current, label: { key: '未连接WiFi' }, speed: '', ip: '', ips: [] }
}

export const hasLanAddress = (ip: string) => ip !== '' && ip !== '0.0.0.0'

export type ChipStatus = 'online' | 'syncing' | 'offline' | 'disconnected'

// The dashboard's chip is online while this computer has a LAN address, else disconnected.
export const chipStatus = (ip: string): ChipStatus => (hasLanAddress(ip) ? 'online' : 'disconnected')

export function orderDevices<T extends { id: string; boundAt?: Date }>(devices: readonly T[], order: readonly string[]): T[] {
  const rank = (device: T) => {
    const at = order.indexOf(device.id)
    return at === -1 ? order.length : at
  }
  return [...devices].sort((a, b) => rank(a) - rank(b) || (a.boundAt?.getTime() ?? 0) - (b.boundAt?.getTime() ?? 0))
}
