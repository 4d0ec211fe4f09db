import { isRecord } from '../ownWindowMessages'

// The device as the main window sent it, with its dates as dates.
export interface DetailsDevice {
  id: string
  name?: string
  remark?: string
  model?: string
  type?: string
  platform?: string
  status?: string
  ip?: string
  port?: number | string
  lastSeen: Date
  boundAt?: Date
  [key: string]: unknown
}

export interface DetailsStart {
  device: DetailsDevice | null
  theme: string
}

function toDate(value: unknown): Date | undefined {
  if (value instanceof Date) return value
  if (typeof value !== 'number' && typeof value !== 'string') return undefined
  return new Date(value)
}

export function toDetailsDevice(raw: unknown, now: () => Date = () => new Date()): DetailsDevice | null {
  if (!isRecord(raw) || typeof raw.id !== 'string') return null
  const boundAt = toDate(raw.boundAt)
  return { ...raw, id: raw.id, lastSeen: toDate(raw.lastSeen) ?? now(), ...(boundAt ? { boundAt } : { boundAt: undefined }) }
}

export function readDetailsStart(data: unknown): DetailsStart | null {
  if (!isRecord(data) || data.type !== 'init-device-details') return null
  return { device: toDetailsDevice(data.device), theme: typeof data.theme === 'string' ? data.theme : 'light' }
}

// Four groups of one to three digits; the groups are not range-checked here.
export const looksLikeIpv4 = (text: string) => /^\d{1,3}(\.\d{1,3}){3}$/.test(text)

export function formatDetailsDate(value: Date | undefined, locale: string): string | undefined {
  if (!value || Number.isNaN(value.getTime())) return undefined
  return value.toLocaleString(locale, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' })
}

export type Presence = 'online' | 'syncing' | 'offline'
export const presenceOf = (status: unknown): Presence => (status === 'online' ? 'online' : status === 'syncing' ? 'syncing' : 'offline')

// The live events for this device.
export function applyHeartbeat(device: DetailsDevice, payload: unknown, now: () => Date = () => new Date()): boolean {
  if (!Array.isArray(payload)) return false
  const entry = payload.find((item) => isRecord(item) && item.deviceId === device.id)
  if (!isRecord(entry)) return false
  const status = entry.online === true ? 'online' : 'offline'
  if (status !== device.status && status === 'online') device.lastSeen = now()
  device.status = status
  return true
}

export function applyIpUpdate(device: DetailsDevice, payload: unknown): boolean {
  if (!isRecord(payload) || payload.deviceId !== device.id || typeof payload.ip !== 'string' || !payload.ip) return false
  device.ip = payload.ip
  if (typeof payload.port === 'number') device.port = payload.port
  return true
}

export function applyNameUpdate(device: DetailsDevice, payload: unknown): boolean {
  if (!isRecord(payload) || payload.deviceId !== device.id || typeof payload.name !== 'string' || !payload.name) return false
  device.name = payload.name
  return true
}
