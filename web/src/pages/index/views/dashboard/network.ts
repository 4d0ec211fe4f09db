import type { PageBridge } from '@/bridge/pageBridge'
import type { TranslationKey } from '@/i18n/keys'

export interface NetworkState {
  // A translation key or a network name shown as it is.
  text: string
  ip: string
  ips: string[]
  port: number
}

export const defaultPeerPort = 38888
const translatedNames: readonly string[] = ['以太网', '局域网']

// The network line and the own addresses, as the status chip and the QR dialog show them.
export async function readNetwork(bridge: Pick<PageBridge, 'invoke'>, translate: (key: TranslationKey) => string): Promise<NetworkState> {
  const wifi = (await bridge.invoke('get-wifi-info')) as { ssid?: unknown; speed?: unknown } | null
  const ssid = typeof wifi?.ssid === 'string' && wifi.ssid && wifi.ssid !== '未连接' ? wifi.ssid : ''
  let text = translate('未连接WiFi')
  if (ssid) {
    text = translatedNames.includes(ssid) ? translate(ssid as TranslationKey) : ssid
    if (typeof wifi?.speed === 'string' && wifi.speed) text += ` (${wifi.speed})`
  }
  const device = (await bridge.invoke('get-current-device')) as { ip?: unknown; ips?: unknown; port?: unknown } | null
  const ip = typeof device?.ip === 'string' ? device.ip : ''
  const ips = Array.isArray(device?.ips) ? device.ips.filter((item): item is string => typeof item === 'string') : ip ? [ip] : []
  const port = typeof device?.port === 'number' ? device.port : defaultPeerPort
  return { text, ip, ips, port }
}

// The UDP port devices answer discovery on.
export const discoveryPort = 38890

// What the browser's offline event leaves of the network line: no network, no addresses.
export function offlineNetwork(current: NetworkState, translate: (key: TranslationKey) => string): NetworkState {
  return { ...current, text: translate('未连接WiFi'), ip: '', ips: [] }
}

export const hasLanAddress = (ip: string) => ip !== '' && ip !== '0.0.0.0'

export type ChipStatus = 'online' | 'syncing' | 'offline' | 'disconnected'
// Where the dashboard's knowledge of its network stands: a read is running, the last read
// answered, the last read failed, or the browser said it went offline.
export type NetworkPhase = 'reading' | 'read' | 'failed' | 'offline'

// The status chip's dot: online while this computer has a LAN address; syncing while a read runs
// and no address is known yet (the first read at start, or after the network came back); offline
// when the browser lost its network or the network could not be read; otherwise (the read
// answered without a LAN address) disconnected.
export function chipStatus(phase: NetworkPhase, ip: string): ChipStatus {
  if (hasLanAddress(ip)) return 'online'
  if (phase === 'reading') return 'syncing'
  if (phase === 'failed' || phase === 'offline') return 'offline'
  return 'disconnected'
}

export function orderDevices<T extends { id: string; boundAt?: Date }>(devices: readonly T[], order: readonly string[]): T[] {
  const rank = (device: T) => {
    const at = order.indexOf(device.id)
    return at === -1 ? order.length : at
  }
  return [...devices].sort((a, b) => rank(a) - rank(b) || (a.boundAt?.getTime() ?? 0) - (b.boundAt?.getTime() ?? 0))
}
