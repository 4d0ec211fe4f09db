import { describe, expect, it } from 'vitest'
import { chipStatus, hasLanAddress, offlineNetwork, orderDevices, readNetwork, type NetworkPhase } from './network'

const answering = (wifi: unknown, device: unknown) => ({
  invoke: async (channel: string) => (channel === 'get-wifi-info' ? wifi : device),
})
const translate = (key: string) => `T(${key})`

describe('dashboard network line', () => {
  it.each([
    [{ ssid: 'Home', speed: '866 Mbps' }, 'Home (866 Mbps)'],
    [{ ssid: '以太网' }, 'T(以太网)'],
    [{ ssid: '未连接' }, 'T(未连接WiFi)'],
    [null, 'T(未连接WiFi)'],
  ])('%o reads %s', async (wifi, text) => {
    expect((await readNetwork(answering(wifi, null), translate)).text).toBe(text)
  })

  it('takes the address list, else the one address, and the port', async () => {
    expect(await readNetwork(answering(null, { ip: '10.0.0.2', port: 4000 }), translate)).toMatchObject({ ip: '10.0.0.2', ips: ['10.0.0.2'], port: 4000 })
    expect(await readNetwork(answering(null, { ip: '10.0.0.2', ips: ['10.0.0.2', '10.1.0.2'] }), translate)).toMatchObject({ ips: ['10.0.0.2', '10.1.0.2'], port: 38888 })
  })

  it('going offline leaves no network and no LAN address', () => {
    const offline = offlineNetwork({ text: 'Home', ip: '10.0.0.2', ips: ['10.0.0.2'], port: 4000 }, translate)
    expect(offline).toEqual({ text: 'T(未连接WiFi)', ip: '', ips: [], port: 4000 })
    expect(hasLanAddress(offline.ip)).toBe(false)
  })
})

describe('status chip state', () => {
  it.each<[NetworkPhase, string, string]>([
    ['reading', '0.0.0.0', 'syncing'],
    ['reading', '10.0.0.2', 'online'],
    ['read', '10.0.0.2', 'online'],
    ['read', '', 'disconnected'],
    ['read', '0.0.0.0', 'disconnected'],
    ['failed', '', 'offline'],
    ['offline', '', 'offline'],
  ])('%s with the address "%s" shows %s', (phase, ip, status) => {
    expect(chipStatus(phase, ip)).toBe(status)
  })
})

describe('radar order', () => {
  it('puts stored ids first in their order, the rest by binding time', () => {
    const devices = [
      { id: 'a', boundAt: new Date(1) },
      { id: 'b', boundAt: new Date(3) },
      { id: 'c', boundAt: new Date(2) },
      { id: 'd' },
    ]
    expect(orderDevices(devices, ['b']).map((device) => device.id)).toEqual(['b', 'd', 'a', 'c'])
  })
})
