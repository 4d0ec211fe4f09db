import { describe, expect, it, vi } from 'vitest'
import type { Device } from '@/stores/devices'
import { addressConflicts, bindFailure, createBindByIp } from './bindByIp'

const device = (id: string): Device => ({ id, name: id, status: 'online', lastSeen: new Date(), ip: '10.0.0.2', port: 38888 })

function setup(found: Device | undefined, boundIds: string[] = [], bindFails?: Error, boundAt: Device[] = []) {
  const probed: string[] = []
  const bound: string[] = []
  const dialog = createBindByIp({
    probe: async (ip) => {
      probed.push(ip)
      return found
    },
    bind: async () => {
      if (bindFails) throw bindFails
    },
    isBound: (id) => boundIds.includes(id),
    boundAt: (address) => boundAt.find((entry) => entry.ip === address),
    bound: (d) => bound.push(d.id),
  })
  dialog.state.open = true
  return { dialog, probed, bound }
}

describe('bind by address', () => {
  it('reports a probe that fails outright as finding nothing, and can probe again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const dialog = createBindByIp({
      probe: () => Promise.reject(new Error('socket closed')),
      bind: async () => {},
      isBound: () => false,
      boundAt: () => undefined,
      bound: () => {},
    })
    dialog.edit('10.0.0.9')
    await expect(dialog.probe()).resolves.toBeUndefined()
    expect(dialog.state.error).toBe('探测失败 —— 该 IP 上未发现可绑定的设备')
    expect(dialog.state.probing).toBe(false)
  })

  it.each(['192.168.01.5', '256.1.1.1', '10.0.0', 'host.lan'])('refuses %s before probing', async (address) => {
    const { dialog, probed } = setup(device('b'))
    dialog.edit(address)
    await dialog.probe()
    expect(dialog.state.error).toBe('请输入有效的 IPv4 地址')
    expect(probed).toEqual([])
  })

  it('probes the trimmed address and binds the device found, then resets', async () => {
    const { dialog, probed, bound } = setup(device('b'))
    dialog.edit(' 10.0.0.2 ')
    await dialog.probe()
    expect(probed).toEqual(['10.0.0.2'])
    expect(dialog.state.probed?.id).toBe('b')
    await dialog.bind()
    expect(bound).toEqual(['b'])
    expect(dialog.state).toMatchObject({ open: false, address: '', probed: undefined })
  })

  it('shows a bound device as bound and offers no bind', async () => {
    const { dialog } = setup(device('b'), ['b'])
    dialog.edit('10.0.0.2')
    await dialog.probe()
    expect(dialog.state.error).toBe('该设备已绑定')
    expect(dialog.state.probed).toBeUndefined()
  })

  it('names the bound device whose address a new device answers at, still offering the bind, and forgets it on an edit', async () => {
    const { dialog } = setup(device('b'), ['a'], undefined, [{ ...device('a'), name: 'Desk' }])
    dialog.edit('10.0.0.2')
    await dialog.probe()
    expect([dialog.state.probed?.id, dialog.state.conflict?.name, dialog.state.error]).toEqual(['b', 'Desk', ''])
    dialog.edit('10.0.0.3')
    expect([dialog.state.probed, dialog.state.conflict]).toEqual([undefined, undefined])
  })

  it.each<[string, Device[], Device[], Record<string, string>]>([
    ['another id at a bound address', [device('a')], [device('b')], { a: 'b' }],
    ['the bound id itself', [device('a')], [device('a')], {}],
    ['a mapped IPv4 address', [device('a')], [{ ...device('b'), ip: '::ffff:10.0.0.2' }], { a: 'b' }],
    ['another address', [device('a')], [{ ...device('b'), ip: '10.0.0.9' }], {}],
    ['a bound device without an address', [{ ...device('a'), ip: '' }], [{ ...device('b'), ip: '' }], {}],
  ])('address conflicts: %s', (_, bound, answering, expected) => {
    const found = addressConflicts(bound, answering)
    expect(Object.fromEntries([...found].map(([id, other]) => [id, other.id]))).toEqual(expected)
  })

  it('keeps the dialog with the failure text when the peer refuses', async () => {
    const { dialog } = setup(device('b'), [], new Error('Pair request was rejected'))
    dialog.edit('10.0.0.2')
    await dialog.probe()
    await dialog.bind()
    expect(dialog.state).toMatchObject({ open: true, error: '对方拒绝了绑定请求' })
  })

  it.each([
    ['user_declined', '对方拒绝了绑定请求', 'warning'],
    ['You are in the BLACKLIST', '您已被该设备加入黑名单，无法发送绑定申请', 'error'],
    ['pair timeout', '对方未响应，请稍后再试', 'warning'],
    ['ECONNREFUSED', '绑定失败，请确认设备在线后重试', 'error'],
  ])('a failure %j reads %j', (reason, text, level) => {
    expect(bindFailure(new Error(reason), false)).toEqual({ text, level })
  })
})
