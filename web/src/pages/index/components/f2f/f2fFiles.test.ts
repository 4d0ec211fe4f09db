import { describe, expect, it } from 'vitest'
import type { TransferRecord } from '@/stores/transfers'
import { F2fGrantCache, type F2fTarget, type GrantReply } from './f2fPeers'
import { sendF2fFiles, sendF2fText, type F2fFileSendDeps, type F2fTextSendDeps } from './f2fFiles'

const target: F2fTarget = { id: 'peer-1', name: 'Phone', ip: '10.0.0.7', port: 38888, type: 'smartphone' }

// A recording of the native calls, answered in order from `replies` (an Error rejects), and of
// the records and failures the send leaves.
function harness(replies: unknown[], grants: GrantReply[] = [{ success: true, data: { token: 'g1' } }, { success: true, data: { token: 'g2' } }]) {
  const calls: unknown[][] = []
  const grantAsks: string[] = []
  const records: TransferRecord[] = []
  const failed: Array<[readonly string[], string]> = []
  const reported: unknown[] = []
  const cache = new F2fGrantCache(
    async (ip) => {
      grantAsks.push(ip)
      return grants.shift() ?? { success: false, code: 'TRANSFER_DECLINED' }
    },
    (code) => `describe ${code}`,
  )
  let tick = 1000
  const deps: F2fFileSendDeps = {
    async invoke(channel, ...args) {
      calls.push([channel, ...args])
      const reply = replies.shift()
      if (reply instanceof Error) throw reply
      return reply
    },
    grants: cache,
    addRecord: (record) => records.push(record),
    failRecords: (ids, error) => failed.push([ids, error]),
    reportFailure: (error) => reported.push(error),
    describe: (code) => `text of ${code}`,
    now: () => tick++,
    random: () => 'abc123',
  }
  return { deps, calls, grantAsks, records, failed, reported }
}

describe('sending files face to face', () => {
  it('records each file as uploading and sends them all at once with the grant', async () => {
    const run = harness([{ success: true, results: [{ success: true }, { success: true }] }])
    const outcome = await sendF2fFiles(target, ['/home/u/a.png', '/home/u/docs/b.pdf'], run.deps)
    expect(outcome).toEqual({ ok: true, message: '投送完成' })
    expect(run.records.map(({ id, name, mimeType, status, direction, deviceId, filePath, isF2f }) => ({ id, name, mimeType, status, direction, deviceId, filePath, isF2f }))).toEqual([
      { id: 'f2f-send-1000-abc123', name: 'a.png', mimeType: 'image/png', status: 'uploading', direction: 'send', deviceId: 'peer-1', filePath: '/home/u/a.png', isF2f: true },
      { id: 'f2f-send-1001-abc123', name: 'b.pdf', mimeType: 'application/pdf', status: 'uploading', direction: 'send', deviceId: 'peer-1', filePath: '/home/u/docs/b.pdf', isF2f: true },
    ])
    expect(run.calls).toEqual([['send-f2f-files', '10.0.0.7', 38888, ['/home/u/a.png', '/home/u/docs/b.pdf'], ['f2f-send-1000-abc123', 'f2f-send-1001-abc123'], 'g1']])
  })

  it('renews a lost grant once and tries once more', async () => {
    const lost = { success: false, results: [{ success: false, error: 'AUTH_NOT_BOUND' }] }
    const renewed = harness([lost, { success: true }])
    expect(await sendF2fFiles(target, ['/a'], renewed.deps)).toEqual({ ok: true, message: '投送完成' })
    expect(renewed.calls.map((call) => call.at(-1))).toEqual(['g1', 'g2'])
    expect(renewed.grantAsks).toHaveLength(2)

    const twice = harness([lost, lost])
    expect(await sendF2fFiles(target, ['/a'], twice.deps)).toEqual({ ok: false, message: '发送失败', reason: 'text of AUTH_NOT_BOUND' })
    expect(twice.calls).toHaveLength(2)
    expect(twice.reported).toEqual(['AUTH_NOT_BOUND'])
  })

  it.each([
    ['a failing result', { success: false, results: [{ success: true }, { success: false, error: 'DISK_FULL' }] }, { message: '发送失败', reason: 'text of DISK_FULL' }, 'DISK_FULL'],
    ['no result with an error', { success: false, error: 'connect ECONNREFUSED', results: [] }, { message: '部分文件发送失败' }, 'connect ECONNREFUSED'],
  ])('reports %s and offers the firewall help', async (_case, reply, shown, reported) => {
    const run = harness([reply])
    expect(await sendF2fFiles(target, ['/a', '/b'], run.deps)).toEqual({ ok: false, ...shown })
    expect(run.reported).toEqual([reported])
    expect(run.failed).toEqual([])
  })

  it('marks every record failed when the call throws, and sends nothing without a grant', async () => {
    const thrown = harness([new Error('socket closed')])
    expect(await sendF2fFiles(target, ['/a', '/b'], thrown.deps)).toEqual({ ok: false, message: 'socket closed' })
    expect(thrown.failed).toEqual([[['f2f-send-1000-abc123', 'f2f-send-1001-abc123'], 'socket closed']])

    const refused = harness([], [{ success: false, code: 'TRANSFER_DECLINED' }])
    expect(await sendF2fFiles(target, ['/a'], refused.deps)).toEqual({ ok: false, message: 'describe TRANSFER_DECLINED' })
    expect(refused.calls).toEqual([])
    expect(refused.records).toEqual([])
    expect(await sendF2fFiles(target, [], refused.deps)).toBeUndefined()
  })
})

describe('sending a text face to face', () => {
  // The file harness with the text's record hooks: completions and failures by id.
  function textHarness(replies: unknown[], grants?: GrantReply[]) {
    const run = harness(replies, grants)
    const settled: Array<[string, string]> = []
    const deps: F2fTextSendDeps = {
      ...run.deps,
      completeRecord: (id) => settled.push([id, 'completed']),
      failRecord: (id, error) => settled.push([id, error]),
    }
    return { ...run, deps, settled }
  }

  it('records the text, sends it with the grant and completes the record', async () => {
    const long = 'x'.repeat(70)
    const run = textHarness([{ success: true }])
    expect(await sendF2fText(target, long, run.deps)).toEqual({ ok: true, message: '文本已成功投送' })
    expect(run.records[0]).toMatchObject({ id: 'f2f-send-text-1000-abc123', type: 'text', name: `${'x'.repeat(60)}…`, content: long, size: 70, status: 'uploading', isF2f: true })
    expect(run.calls).toEqual([['send-f2f-text', '10.0.0.7', 38888, long, 'peer-1', 'g1', 'f2f-send-text-1000-abc123']])
    expect(run.settled).toEqual([['f2f-send-text-1000-abc123', 'completed']])
  })

  it('renews a lost grant once; a second refusal fails the record with the code\'s text', async () => {
    const renewed = textHarness([{ success: false, code: 'AUTH_REVOKED' }, { success: true }])
    expect(await sendF2fText(target, 'hi', renewed.deps)).toMatchObject({ ok: true })
    expect(renewed.calls.map((call) => call[5])).toEqual(['g1', 'g2'])

    const twice = textHarness([{ success: false, code: 'AUTH_NOT_BOUND', error: 'not bound' }, { success: false, code: 'AUTH_NOT_BOUND', error: 'not bound' }])
    expect(await sendF2fText(target, 'hi', twice.deps)).toEqual({ ok: false, message: 'text of AUTH_NOT_BOUND' })
    expect(twice.calls).toHaveLength(2)
    expect(twice.settled).toEqual([['f2f-send-text-1000-abc123', 'text of AUTH_NOT_BOUND']])
    expect(twice.reported).toEqual(['not bound'])
  })

  it.each([
    ['a reply error without a code', [{ success: false, error: 'connect EHOSTUNREACH' }], 'connect EHOSTUNREACH'],
    ['a bare refusal', [{ success: false }], '文本发送失败'],
    ['a thrown call', [new Error('socket closed')], 'socket closed'],
  ])('fails the record on %s', async (_case, replies, message) => {
    const run = textHarness(replies)
    expect(await sendF2fText(target, 'hi', run.deps)).toEqual({ ok: false, message })
    expect(run.settled).toEqual([['f2f-send-text-1000-abc123', message]])
    expect(run.reported).toHaveLength(1)
  })
})
