import { describe, expect, it } from 'vitest'
import { F2fGrantCache, F2fPeerRegistry, GrantError, idAfterProbe, isPlaceholderId, normalizeIp, sendTargets } from './f2fPeers'

describe('face-to-face placeholder ids', () => {
  it.each([
    ['', true],
    ['  ', true],
    ['manual-192.168.1.5', true],
    ['device-10.0.0.7', true], // what the scan makes of an address when a device gives no id
    ['3b1c-uuid', false],
    ['Manual-x', false],
  ])('%j is a placeholder: %s', (id, placeholder) => {
    expect(isPlaceholderId(id)).toBe(placeholder)
  })

  it('a discovered device takes the probed id only over a placeholder', () => {
    expect(idAfterProbe('manual-10.0.0.2', 'real')).toBe('real')
    expect(idAfterProbe('', 'real')).toBe('real')
    expect(idAfterProbe('device-10.0.0.2', 'real')).toBe('real')
    expect(idAfterProbe('real', 'other')).toBe('real')
  })

  it.each([
    [' [fe80::1%eth0] ', 'fe80::1'],
    ['::FFFF:10.0.0.9', '10.0.0.9'],
    ['10.0.0.9', '10.0.0.9'],
    [undefined, ''],
  ])('normalises %j to %j', (given, expected) => {
    expect(normalizeIp(given)).toBe(expected)
  })
})

describe('face-to-face peer registry', () => {
  it('collapses two devices at one address into the newer id, keeping the older proper name', () => {
    const registry = new F2fPeerRegistry(() => 5)
    registry.add({ id: 'old', name: 'Kitchen tablet', ip: '10.0.0.7', model: 'T1', platform: 'Android' })
    const peer = registry.add({ id: 'new', name: '10.0.0.7', ip: '::ffff:10.0.0.7' })
    expect([...registry.peers.keys()]).toEqual(['new'])
    expect(peer).toMatchObject({ name: 'Kitchen tablet', model: 'T1', platform: 'Android', port: 38888, lastSeen: 5 })
  })

  it('drops a peer only at the second failed probe, and a success starts the count again', () => {
    const registry = new F2fPeerRegistry()
    expect(registry.recordFailure('10.0.0.7')).toBe(false)
    registry.recordSuccess('10.0.0.7')
    expect(registry.recordFailure('10.0.0.7')).toBe(false)
    expect(registry.recordFailure('10.0.0.7')).toBe(true)
  })

  it('lists direct peers first, one candidate per address', () => {
    const registry = new F2fPeerRegistry()
    registry.add({ id: 'p', ip: '10.0.0.3' })
    const list = registry.candidates([{ id: 'b', ip: '10.0.0.3' }, { id: 'c', ip: '10.0.0.4', port: 4000 }], [{ id: 'd', ip: '10.0.0.4' }])
    expect(list).toEqual([
      { id: 'p', ip: '10.0.0.3', port: 38888, name: '未知设备', isDirect: true },
      { id: 'c', ip: '10.0.0.4', port: 4000, name: '', isDirect: false },
    ])
  })
})

describe('face-to-face send targets', () => {
  it('merges by id or address, a real id over a placeholder, sorted by address as numbers', () => {
    const targets = sendTargets(
      [
        { id: 'manual-10.0.0.10', ip: '10.0.0.10', name: '未知设备', isF2fActive: true },
        { id: 'device-10.0.0.3', ip: '10.0.0.3', name: 'Desk', isF2fActive: true },
      ],
      [
        { id: 'phone-abc', ip: '10.0.0.10', name: 'Phone', f2fActive: true },
        { id: 'device-other', ip: '10.0.0.10', name: '10.0.0.10', f2fActive: true },
        { id: 'desk-1', ip: '10.0.0.3', name: '', f2fActive: true },
        { id: 'x', ip: '10.0.0.9', name: 'Off', isF2fActive: false },
        { id: 'y', ip: '10.0.0.2', name: 'Tab', isF2fActive: true },
      ],
    )
    expect(targets.map((t) => [t.id, t.name, t.ip])).toEqual([
      ['y', 'Tab', '10.0.0.2'],
      ['desk-1', 'Desk', '10.0.0.3'],
      ['phone-abc', 'Phone', '10.0.0.10'],
    ])
  })
})

describe('face-to-face grants', () => {
  it('renews a grant that expires within the margin, and never uses one for another address', async () => {
    let now = 0
    const asked: string[] = []
    const cache = new F2fGrantCache(
      async (ip) => {
        asked.push(ip)
        return { success: true, data: { token: `t${asked.length}`, expiresAt: now + 20_000 + 60_000 } }
      },
      () => '',
      () => now,
    )
    const device = { id: 'd', ip: '10.0.0.5' }
    expect(await cache.ensure(device)).toBe('t1')
    expect(cache.validToken('d', '10.0.0.6')).toBeUndefined() // dropped: another address
    expect(await cache.ensure(device)).toBe('t2')
    now = 60_001 // 20 s left: inside the renew margin
    expect(await cache.ensure(device)).toBe('t3')
  })

  it('joins the request in flight and reports a refusal with its code', async () => {
    let release: (reply: object) => void = () => {}
    let requests = 0
    const cache = new F2fGrantCache(
      () => {
        requests++
        return new Promise((resolve) => (release = resolve))
      },
      (code) => `text of ${code}`,
    )
    const first = cache.ensure({ id: 'd', ip: '10.0.0.5' })
    const second = cache.ensure({ id: 'd', ip: '10.0.0.5' })
    release({ success: false, code: 'AUTH_NOT_BOUND' })
    await expect(first).rejects.toEqual(new GrantError('AUTH_NOT_BOUND', 'text of AUTH_NOT_BOUND'))
    await expect(second).rejects.toThrow('text of AUTH_NOT_BOUND')
    expect(requests).toBe(1)
  })
})
