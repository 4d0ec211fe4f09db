import { describe, expect, it } from 'vitest'
import type { Device } from '@/stores/devices'
import { bindFailure, createBindByIp } from './bindByIp'

const device = (id: string): Device => ({ id, name: id, status: 'online', lastSeen: new Date(), ip: '10.0.0.2', port: 38888 })

function setup(found: Device | undefined, boundIds: string[] = [], bindFails?: Error) {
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
    bound: (d) => bound.push(d.id),
  })
  dialog.state.open = true
  return { dialog, probed, bound }
}

describe('bind by address', () => {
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
