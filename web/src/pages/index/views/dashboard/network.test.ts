import { describe, expect, it } from 'vitest'
import { chipStatus, hasLanAddress, networkText, offlineNetwork, orderDevices, readNetwork } from './network'

const answering = (wifi: unknown, device: unknown) => ({
  invoke: async (channel: string) => (channel === 'get-wifi-info' ? wifi : device),
})
const translate = (key: string) => `T(${key})`

describe('dashboard network line', () => {
  it.each([
    [{ ssid: 'Home', speed: '866 Mbps' }, 'Home (866 Mbps)'],
    [{ ssid: '以太网' }, 'T(以太网)'],
    [{ ssid: '局域网', speed: '1 Gbps' }, 'T(局域网) (1 Gbps)'],
    [{ ssid: '未连接' }, 'T(未连接WiFi)'],
    [null, 'T(未连接WiFi)'],
  ])('%o reads %s', async (wifi, text) => {
    expect(networkText(await readNetwork(answering(wifi, null)), translate)).toBe(text)
  })

  it('takes the address list, else the one address, and the port', async () => {
    expect(await readNetwork(answering(null, { ip: '10.0.0.2', port: 4000 }))).toMatchObject({ ip: '10.0.0.2', ips: ['10.0.0.2'], port: 4000 })
    expect(await readNetwork(answering(null, { ip: '10.0.0.2', ips: ['10.0.0.2', '10.1.0.2'] }))).toMatchObject({ ips: ['10.0.0.2', '10.1.0.2'], port: 38888 })
  })

  it('going offline leaves no network and no LAN address', () => {
    const offline = offlineNetwork({ label: { name: 'Home' }, speed: '1 Gbps', ip: '10.0.0.2', ips: ['10.0.0.2'], port: 4000 })
    expect(networkText(offline, translate)).toBe('T(未连接WiFi)')
    expect(offline).toMatchObject({ ip: '', ips: [], port: 4000 })
    expect(hasLanAddress(offline.ip)).toBe(false)
  })
})

describe('status chip state', () => {
  it.each([
    ['10.0.0.2', 'online'],
    ['', 'disconnected'],
    ['0.0.0.0', 'disconnected'],
  ])('the address "%s" shows %s', (ip, status) => {
    expect(chipStatus(ip)).toBe(status)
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
