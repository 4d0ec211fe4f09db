import { describe, expect, it } from 'vitest'
import { applyHeartbeat, applyIpUpdate, applyNameUpdate, formatDetailsDate, looksLikeIpv4, readDetailsStart, toDetailsDevice } from './details'

const at = (iso: string) => () => new Date(iso)

describe('device details', () => {
  it('takes the device from its start message with dates as dates', () => {
    const start = readDetailsStart({ type: 'init-device-details', device: { id: 'd', name: 'N', lastSeen: 1_700_000_000_000, boundAt: '2026-01-02T03:04:00Z' } })
    expect(start?.theme).toBe('light')
    expect(start?.device?.lastSeen.getTime()).toBe(1_700_000_000_000)
    expect(start?.device?.boundAt?.toISOString()).toBe('2026-01-02T03:04:00.000Z')
    expect(toDetailsDevice({ id: 'd' }, at('2026-05-05T00:00:00Z'))?.lastSeen.toISOString()).toBe('2026-05-05T00:00:00.000Z')
    expect(readDetailsStart({ type: 'init-about' })).toBeNull()
    expect(readDetailsStart({ type: 'init-device-details', device: 'x' })?.device).toBeNull()
  })

  it.each([
    ['192.168.1.20', true],
    ['999.1.1.1', true],
    ['10.0.0', false],
    ['1.2.3.4.5', false],
    ['a.b.c.d', false],
    [' 1.2.3.4', false],
  ])('%s passes the address check: %s', (text, ok) => {
    expect(looksLikeIpv4(text)).toBe(ok)
  })

  it('a heartbeat that reports the device online sets "lastSeen" to now; offline keeps it', () => {
    const device = toDetailsDevice({ id: 'd', status: 'offline', lastSeen: 0 })!
    expect(applyHeartbeat(device, [{ deviceId: 'other', online: true }])).toBe(false)
    applyHeartbeat(device, [{ deviceId: 'd', online: true }], at('2026-06-01T00:00:00Z'))
    expect(device).toMatchObject({ status: 'online', lastSeen: new Date('2026-06-01T00:00:00Z') })
    applyHeartbeat(device, [{ deviceId: 'd', online: false }], at('2026-07-01T00:00:00Z'))
    expect(device).toMatchObject({ status: 'offline', lastSeen: new Date('2026-06-01T00:00:00Z') })
  })

  it('takes address and name updates for this device only', () => {
    const device = toDetailsDevice({ id: 'd', ip: '1.1.1.1', name: 'Old' })!
    expect(applyIpUpdate(device, { deviceId: 'x', ip: '2.2.2.2' })).toBe(false)
    expect(applyIpUpdate(device, { deviceId: 'd', ip: '' })).toBe(false)
    expect(applyIpUpdate(device, { deviceId: 'd', ip: '3.3.3.3', port: 4000 })).toBe(true)
    expect(applyNameUpdate(device, { deviceId: 'd', name: 'New' })).toBe(true)
    expect(device).toMatchObject({ ip: '3.3.3.3', port: 4000, name: 'New' })
  })

  it('a missing or invalid date has no text', () => {
    expect(formatDetailsDate(undefined, 'en')).toBeUndefined()
    expect(formatDetailsDate(new Date('nonsense'), 'en')).toBeUndefined()
    expect(formatDetailsDate(new Date(2026, 0, 2, 3, 4), 'en-US')).toBe('01/02/2026, 03:04 AM')
  })
})
