import { beforeEach, describe, expect, it } from 'vitest'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { createF2fSession } from './f2fSession'

let bridge: RecordingBridge
beforeEach(() => {
  bridge = useRecordingBridge()
})

describe('face-to-face session', () => {
  it('switches the native mode with the drawer and forgets peers and requests when hidden', async () => {
    const session = createF2fSession(bridge)
    await session.activate()
    bridge.emit('f2f-request-received', { requestId: 'q1', device: { id: 'p', name: 'Phone', ip: '10.0.0.8' } })
    expect(session.state.pending?.requestId).toBe('q1')
    expect(session.state.peers.map((peer) => peer.id)).toEqual(['p'])
    await session.deactivate()
    expect(bridge.calls('set-f2f-active')).toEqual([[true], [false]])
    expect(session.state).toMatchObject({ active: false, pending: undefined, peers: [] })
  })

  it('ignores requests while off and answers one with its own channel', async () => {
    const session = createF2fSession(bridge)
    await session.activate()
    await session.deactivate()
    bridge.emit('f2f-request-received', { requestId: 'q2', device: { id: 'p', ip: '10.0.0.8' } })
    expect(session.state.pending).toBeUndefined()
    await session.activate()
    bridge.emit('f2f-request-received', { requestId: 'q3', device: { id: 'p', ip: '10.0.0.8' } })
    session.answer(true)
    expect(bridge.sends('f2f-response-q3')).toEqual([[{ accepted: true }]])
  })

  it('probes only a strict IPv4 address and names a device without id by the address', async () => {
    bridge.answer('fetch-device-info', { success: true, data: { name: 'Tab', f2fActive: true } })
    const session = createF2fSession(bridge)
    await session.activate()
    expect(await session.probe('10.0.0.07')).toBeUndefined()
    expect(session.state.probeError).toBe('请输入有效的 IPv4 地址')
    const peer = await session.probe(' 10.0.0.7 ')
    expect(peer).toMatchObject({ id: 'manual-10.0.0.7', name: 'Tab', isF2fActive: true })
    expect(bridge.calls('fetch-device-info')).toEqual([['10.0.0.7', 38888]])
    expect(session.targets().map((target) => target.ip)).toEqual(['10.0.0.7'])
  })

  it('drops a direct peer that stops answering at its second failed probe', async () => {
    let answering = true
    bridge.answer('fetch-device-info', () => {
      if (!answering) throw new Error('timed out')
      return { success: true, data: { id: 'p', name: 'Phone', f2fActive: true } }
    })
    const session = createF2fSession(bridge)
    await session.activate()
    await session.probe('10.0.0.8')
    answering = false
    await session.probeCandidates([], [])
    expect(session.targets().map((target) => target.id)).toEqual([])
    expect(session.state.peers.map((peer) => [peer.id, peer.isF2fActive])).toEqual([['p', false]])
    await session.probeCandidates([], [])
    expect(session.state.peers).toEqual([])
  })

  it('offers bound and discovered devices whose mode is on, a discovered one under the id it reported', async () => {
    const modes: Record<string, unknown> = {
      '10.0.0.2': { success: true, data: { id: 'bound-1', f2fActive: true } },
      '10.0.0.3': { success: true, device: { deviceId: 'real-3', name: 'Laptop', isF2fActive: true } },
      '10.0.0.4': { success: true, data: { id: 'off-4', f2fActive: false } },
      '10.0.0.5': { success: false },
    }
    bridge.answer('fetch-device-info', (ip: unknown) => modes[String(ip)])
    const bound = [{ id: 'bound-1', name: 'Desk', ip: '10.0.0.2', port: 38888 }]
    const discovered = [
      { id: 'device-10.0.0.3', name: '', ip: '10.0.0.3' },
      { id: 'off-4', name: 'Idle', ip: '10.0.0.4' },
      { id: 'quiet', name: 'Quiet', ip: '10.0.0.5' },
    ]
    const session = createF2fSession(bridge)
    await session.probeCandidates(bound, discovered)
    expect(bridge.calls('fetch-device-info')).toEqual([])
    await session.activate()
    await session.probeCandidates(bound, discovered)
    const targets = session.targets(bound, discovered)
    expect(targets.map(({ id, name, ip }) => [id, name, ip])).toEqual([
      ['bound-1', 'Desk', '10.0.0.2'],
      ['real-3', 'Laptop', '10.0.0.3'],
    ])
    expect(session.offCount(targets, discovered)).toBe(1)
    await session.deactivate()
    expect(session.targets(bound, discovered)).toEqual([])
  })
})
