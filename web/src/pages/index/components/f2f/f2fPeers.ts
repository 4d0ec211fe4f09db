// The face-to-face drawer's peers and grants, shared by every opening of the drawer. No drawing here.

export const defaultPeerPort = 38888
export const unknownDeviceName = '未知设备'
export const grantRenewMarginMs = 30_000
export const grantLifetimeMs = 600_000
const grantAction = '面对面快传授权'

// The comparable form of a peer address: no brackets, no zone, no IPv4-mapped prefix.
export function normalizeIp(value: unknown): string {
  let text = typeof value === 'string' ? value.trim() : ''
  if (text.startsWith('[') && text.endsWith(']')) text = text.slice(1, -1)
  const zone = text.indexOf('%')
  if (zone > 0) text = text.slice(0, zone)
  const mapped = /^::ffff:(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})$/i.exec(text)
  return mapped?.[1] ?? text
}

// Ids that may stand in for a device's own: none, one made here from a typed address, or one of
// the "device-" form, which the scan also makes from an address when a device gives no id. A
// device's own word (what a probe reports, an id of another form) wins over them.
export function isPlaceholderId(id: unknown): boolean {
  const text = typeof id === 'string' ? id.trim() : ''
  return text === '' || text.startsWith('manual-') || text.startsWith('device-')
}

export const manualPeerId = (address: string) => `manual-${address}`

export interface F2fPeer {
  id: string
  name: string
  ip: string
  port: number
  type: string
  platform: string
  model?: string
  status: 'online'
  lastSeen: number
  isF2fActive: boolean
}

export interface PeerInput {
  id?: unknown
  name?: unknown
  ip?: unknown
  port?: unknown
  type?: unknown
  platform?: unknown
  model?: unknown
  lastSeen?: unknown
  isF2fActive?: unknown
}

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '')
const isProperName = (name: string, ip: string) => name !== '' && name !== unknownDeviceName && name !== ip

export class F2fPeerRegistry {
  readonly peers = new Map<string, F2fPeer>()
  private readonly failures = new Map<string, number>()

  constructor(private readonly now: () => number = () => Date.now()) {}

  // A peer at an address replaces every other at that address and inherits what it lacks.
  add(input: PeerInput): F2fPeer | undefined {
    const id = text(input.id)
    const ip = normalizeIp(input.ip)
    if (!id || !ip) return undefined
    const newName = text(input.name)
    const peer: F2fPeer = {
      id,
      name: newName || unknownDeviceName,
      ip,
      port: typeof input.port === 'number' && input.port > 0 ? input.port : defaultPeerPort,
      type: text(input.type) || 'smartphone',
      platform: text(input.platform) || 'Unknown',
      model: text(input.model) || undefined,
      status: 'online',
      lastSeen: typeof input.lastSeen === 'number' ? input.lastSeen : this.now(),
      isF2fActive: input.isF2fActive === true,
    }
    for (const old of [...this.peers.values()]) {
      if (old.ip !== ip || old.id === id) continue
      this.peers.delete(old.id)
      if (!isProperName(newName, ip) && isProperName(old.name, ip)) peer.name = old.name
      if (!peer.model && old.model) peer.model = old.model
      if (peer.platform === 'Unknown' && old.platform !== 'Unknown') peer.platform = old.platform
    }
    this.failures.delete(id)
    this.failures.delete(ip)
    this.peers.set(id, peer)
    return peer
  }

  remove(key: string): void {
    this.peers.delete(key)
    const ip = normalizeIp(key)
    for (const peer of [...this.peers.values()]) if (peer.ip === ip) this.peers.delete(peer.id)
  }

  // Whether the address has now failed often enough to be dropped.
  recordFailure(address: string, threshold = 2): boolean {
    const ip = normalizeIp(address)
    const count = (this.failures.get(ip) ?? 0) + 1
    this.failures.set(ip, count)
    return count >= threshold
  }

  recordSuccess(address: string): void {
    this.failures.delete(normalizeIp(address))
  }

  clear(): void {
    this.peers.clear()
    this.failures.clear()
  }

  candidates(bound: readonly PeerInput[], discovered: readonly PeerInput[]) {
    const seen = new Set<string>()
    const list: Array<{ id: string; ip: string; port: number; name: string; isDirect: boolean }> = []
    const take = (device: PeerInput, isDirect: boolean) => {
      const ip = normalizeIp(device.ip)
      if (!ip || seen.has(ip)) return
      seen.add(ip)
      const port = typeof device.port === 'number' && device.port > 0 ? device.port : defaultPeerPort
      list.push({ id: text(device.id), ip, port, name: text(device.name), isDirect })
    }
    for (const peer of this.peers.values()) take(peer, true)
    for (const device of bound) take(device, false)
    for (const device of discovered) take(device, false)
    return list
  }
}

export interface TargetInput extends PeerInput {
  f2fActive?: unknown
}

export interface F2fTarget {
  id: string
  name: string
  ip: string
  port: number
  type?: string
  platform?: string
}

const numericAddressOrder = new Intl.Collator(undefined, { numeric: true })

// The devices a send can go to: every one whose face-to-face mode is on, one entry per id or
// address, a device's own id winning over a placeholder and a proper name over none.
export function sendTargets(...groups: ReadonlyArray<readonly TargetInput[]>): F2fTarget[] {
  const merged: F2fTarget[] = []
  for (const device of groups.flat()) {
    if (device.isF2fActive !== true && device.f2fActive !== true) continue
    const id = text(device.id)
    const ip = normalizeIp(device.ip)
    const name = text(device.name)
    const existing = merged.find((target) => (id !== '' && target.id === id) || (ip !== '' && target.ip === ip))
    if (!existing) {
      merged.push({
        id,
        name,
        ip,
        port: typeof device.port === 'number' && device.port > 0 ? device.port : defaultPeerPort,
        type: text(device.type) || undefined,
        platform: text(device.platform) || undefined,
      })
      continue
    }
    if (!isPlaceholderId(id) && isPlaceholderId(existing.id)) existing.id = id
    if (isProperName(name, ip)) existing.name = name
    existing.ip = ip || existing.ip
  }
  return merged.sort((a, b) => numericAddressOrder.compare(a.ip, b.ip))
}

// A discovered device takes the id a probe reported when its own is a placeholder.
export function idAfterProbe(ownId: unknown, reportedId: string): string {
  return isPlaceholderId(ownId) && reportedId ? reportedId : text(ownId)
}

export interface Grant {
  token: string
  expiresAt: number
  ip: string
}

export interface GrantReply {
  success?: unknown
  data?: { token?: unknown; expiresAt?: unknown }
  code?: unknown
  message?: unknown
  error?: unknown
}

export class GrantError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message)
  }
}

// Grants by device id, renewed before they run out; one request in flight per device.
export class F2fGrantCache {
  private readonly grants = new Map<string, Grant>()
  private readonly inFlight = new Map<string, Promise<string>>()

  constructor(
    private readonly request: (ip: string, port: number) => Promise<GrantReply>,
    private readonly describe: (code: string) => string,
    private readonly now: () => number = () => Date.now(),
    // Offers the firewall help for a grant that could not be asked for.
    private readonly reportFailure: (error: unknown, action: string) => void = () => {},
  ) {}

  validToken(deviceId: string, address?: string): string | undefined {
    const grant = this.grants.get(deviceId)
    if (!grant) return undefined
    const expired = grant.expiresAt - this.now() <= grantRenewMarginMs
    const elsewhere = address !== undefined && grant.ip !== '' && normalizeIp(address) !== grant.ip
    if (expired || elsewhere) {
      this.grants.delete(deviceId)
      return undefined
    }
    return grant.token
  }

  drop(deviceId: string): void {
    this.grants.delete(deviceId)
  }

  clear(): void {
    this.grants.clear()
    this.inFlight.clear()
  }

  ensure(device: { id: string; ip: string; port?: number }): Promise<string> {
    const valid = this.validToken(device.id, device.ip)
    if (valid) return Promise.resolve(valid)
    const pending = this.inFlight.get(device.id)
    if (pending) return pending
    const asked = this.ask(device).finally(() => this.inFlight.delete(device.id))
    this.inFlight.set(device.id, asked)
    return asked
  }

  private async ask(device: { id: string; ip: string; port?: number }): Promise<string> {
    let reply: GrantReply
    try {
      reply = await this.request(device.ip, device.port || defaultPeerPort)
    } catch (error) {
      this.reportFailure(error, grantAction)
      throw error
    }
    const token = reply?.success === true ? reply.data?.token : undefined
    if (typeof token === 'string' && token) {
      const expiresAt = typeof reply.data?.expiresAt === 'number' ? reply.data.expiresAt : this.now() + grantLifetimeMs
      this.grants.set(device.id, { token, expiresAt, ip: normalizeIp(device.ip) })
      return token
    }
    const code = text(reply?.code) || text(reply?.message) || 'TRANSFER_DECLINED'
    if (reply?.error) this.reportFailure(reply.error, grantAction)
    throw new GrantError(code, this.describe(code) || '获取面对面授权失败')
  }
}
