import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApprovalFlow, createPairingFlow, type BoundDevice } from './pairingFlow'

function setup(bound: BoundDevice[] = []) {
  const sent: Array<[string, unknown]> = []
  const invoked: Array<[string, unknown]> = []
  const offers: string[] = []
  const ipc = {
    send: (channel: string, payload?: unknown) => void sent.push([channel, payload]),
    invoke: async (channel: string, payload?: unknown) => void invoked.push([channel, payload]),
  }
  const flow = createPairingFlow({
    ipc,
    boundDeviceAt: (ip) => bound.find((device) => device.ip === ip),
    offerUnbind: (request, device) => offers.push(`${request.requestId}:${device.id}`),
  })
  return { flow, sent, invoked, offers, ipc }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const request = (requestId: string, ip = '10.0.0.9', id = 'peer') => ({ requestId, device: { id, ip, name: 'Peer' } })

describe('pairing requests', () => {
  it.each([
    ['accept', { accepted: true, blacklist: false }],
    ['decline', { accepted: false, blacklist: false }],
    ['blacklist', { accepted: false, blacklist: true }],
  ] as const)('%s answers %o on the request\'s own channel', (action, answer) => {
    const { flow, sent } = setup()
    flow.receive(request('pair-1'))
    flow[action]()
    expect(sent).toEqual([['pair-response-pair-1', answer]])
  })

  it('declines a request nobody answers when its minute is over', () => {
    const { flow, sent } = setup()
    flow.receive(request('pair-1'))
    vi.advanceTimersByTime(59_999)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(1)
    expect(sent).toEqual([['pair-response-pair-1', { accepted: false, blacklist: false }]])
  })

  it('declines at once, without queueing, a request from a bound device\'s address with another id', () => {
    const { flow, sent, offers } = setup([{ id: 'old', name: 'Old', ip: '10.0.0.9' }])
    flow.receive(request('pair-2', '10.0.0.9', 'new'))
    expect(sent).toEqual([['pair-response-pair-2', { accepted: false, blacklist: false }]])
    expect(offers).toEqual(['pair-2:old'])
    expect(flow.queue.visible.value).toBe(false)
  })

  it('queues a request from the bound device itself', () => {
    const { flow } = setup([{ id: 'peer', ip: '10.0.0.9' }])
    flow.receive(request('pair-3'))
    expect(flow.queue.current()?.requestId).toBe('pair-3')
  })
})

describe('share approvals', () => {
  it('resolves the approval and rejects an unanswered one after five minutes', async () => {
    const { ipc, invoked } = setup()
    const flow = createApprovalFlow(ipc)
    flow.receive({ requestId: 'r1' })
    flow.approve()
    vi.advanceTimersByTime(800)
    flow.receive({ requestId: 'r2' })
    vi.advanceTimersByTime(300_000)
    expect(invoked).toEqual([
      ['resolve-share-approval', { requestId: 'r1', approved: true }],
      ['resolve-share-approval', { requestId: 'r2', approved: false }],
    ])
  })
})
