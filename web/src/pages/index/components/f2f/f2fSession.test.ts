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
})
