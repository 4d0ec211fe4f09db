import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useChatStore } from '@/stores/chat'
import { useDeviceStore } from '@/stores/devices'
import { useChatSending } from './chatSending'

let bridge: RecordingBridge
const peer = { id: 'd1', name: 'Desk', status: 'online', ip: '10.0.0.2', port: 38888, lastSeen: new Date(), boundAt: new Date() }

async function setUp(status = 'online') {
  bridge.answer('db:devices:getAll', [{ ...peer, status }])
  const devices = useDeviceStore()
  await devices.started
  const chat = useChatStore()
  await chat.started
  const device = devices.boundDevices[0]!
  device.status = status as 'online' | 'offline'
  return { chat, device, sending: useChatSending() }
}

describe('chat sending', () => {
  beforeEach(() => {
    bridge = useRecordingBridge()
    vi.spyOn(console, 'log').mockImplementation(() => {})
  })
  afterEach(() => vi.restoreAllMocks())

  it('refuses a text to an offline device before storing anything', async () => {
    const { chat, device, sending } = await setUp('offline')
    await sending.sendText(device, 'hi')
    expect(chat.getMessages('d1')).toEqual([])
    expect(bridge.calls('send-chat-message')).toEqual([])
  })

  it('sends a self-destructing text with its seconds and marks it sent', async () => {
    const { chat, device, sending } = await setUp()
    bridge.answer('send-chat-message', { success: true })
    await sending.sendText(device, 'secret', { autoDestruct: true, seconds: 30 })
    const [args] = bridge.calls('send-chat-message')
    expect(args![0]).toMatchObject({ targetIP: '10.0.0.2', targetPort: 38888, message: { type: 'text', content: 'secret', autoDestruct: true, autoDestructSeconds: 30 } })
    expect(chat.getMessages('d1')[0]).toMatchObject({ sendStatus: 'sent', autoDestruct: true, autoDestructSeconds: 30 })
  })

  it('marks a text failed with the reason and offers to unbind a peer that dropped us', async () => {
    const { chat, device, sending } = await setUp()
    bridge.answer('send-chat-message', { success: false, reason: 'AUTH_NOT_BOUND' })
    await sending.sendText(device, 'hi')
    await flushPromises()
    expect(chat.getMessages('d1')[0]).toMatchObject({ sendStatus: 'failed' })
    expect(chat.getMessages('d1')[0]!.error).toBeTruthy()
    expect(document.body.textContent).toContain('已将您的设备移出其绑定列表')
  })

  it('sends a folder of 3 files in order and warns about an empty one', async () => {
    const { chat, device, sending } = await setUp()
    bridge.answer('get-file-stat', (path: unknown) => (path === '/dir' || path === '/empty' ? { isDirectory: true } : { size: 5 }))
    bridge.answer('list-directory-files', (path: unknown) => (path === '/dir' ? ['/dir/a', '/dir/b', '/dir/c'] : []))
    bridge.answer('send-file', { success: true })
    await sending.sendPaths(device, ['/dir', '/empty'])
    expect(bridge.calls('send-file').map((args) => args[2])).toEqual(['/dir/a', '/dir/b', '/dir/c'])
    expect(chat.getMessages('d1').map((message) => [message.content, message.transferStatus, message.fileSize])).toEqual([
      ['a', 'completed', 5],
      ['b', 'completed', 5],
      ['c', 'completed', 5],
    ])
    expect(document.body.textContent).toContain('文件夹为空')
  })

  it('sends what the program listed of a folder too large to walk whole and says how many files it left out', async () => {
    const { device, sending } = await setUp()
    bridge.answer('get-file-stat', (path: unknown) => (path === '/huge' ? { isDirectory: true } : { size: 5 }))
    bridge.answer('list-directory-files', { files: ['/huge/a', '/huge/b'], truncated: true, leftOut: 1234 })
    bridge.answer('send-file', { success: true })
    await sending.sendPaths(device, ['/huge'])
    expect(bridge.calls('send-file').map((args) => args[2])).toEqual(['/huge/a', '/huge/b'])
    expect(document.body.textContent).toContain('文件夹中另有 1234 个文件未发送')
  })

  it('resends a file under its old transfer id, so the receiver resumes, and a text under a new id', async () => {
    const { chat, device, sending } = await setUp()
    bridge.answer('send-file', { success: false, error: 'boom' })
    await sending.sendPaths(device, ['/tmp/x.bin'], 'chat-transfer-1')
    const failed = chat.getMessages('d1')[0]!
    expect(failed).toMatchObject({ transferStatus: 'failed', transferId: 'chat-transfer-1' })
    bridge.answer('send-file', { success: true })
    await sending.resend(failed, async () => true)
    expect(bridge.calls('send-file').map((args) => args[3])).toEqual(['chat-transfer-1', 'chat-transfer-1'])
    expect(chat.getMessages('d1').map((message) => [message.transferId, message.transferStatus])).toEqual([['chat-transfer-1', 'completed']])
    expect(chat.getMessages('d1')[0]!.id).not.toBe(failed.id)

    bridge.answer('send-chat-message', { success: false, error: 'x' })
    await sending.sendText(device, 'again')
    const text = chat.getMessages('d1').at(-1)!
    await sending.resend(text, async () => true)
    const texts = chat.getMessages('d1').filter((message) => message.type === 'text')
    expect(texts).toHaveLength(1)
    expect(texts[0]!.id).not.toBe(text.id)
  })

  it('a resend to an offline device stops before removing or scrolling; online it scrolls after removing, before sending, and after', async () => {
    const { chat, device, sending } = await setUp()
    bridge.answer('send-chat-message', { success: false, error: 'x' })
    await sending.sendText(device, 'again')
    const failed = chat.getMessages('d1')[0]!
    const steps: string[] = []
    device.status = 'offline'
    await sending.resend(failed, async () => true, () => steps.push('scroll'))
    expect(steps).toEqual([])
    expect(chat.getMessages('d1').map((message) => message.id)).toEqual([failed.id])
    device.status = 'online'
    bridge.answer('send-chat-message', () => (steps.push('send'), { success: true }))
    await sending.resend(failed, async () => true, () => steps.push(`scroll with ${chat.getMessages('d1').length} messages`))
    expect(steps).toEqual(['scroll with 0 messages', 'send', 'scroll with 1 messages'])
  })

  it.each([
    ['error', 'AUTH_NOT_BOUND', '对方未绑定本设备，请重新配对', true],
    ['reason', 'AUTH_NOT_BOUND', '对方未绑定本设备，请重新配对', true],
    ['error', 'AUTH_REVOKED', '对方已解除与本设备的绑定', false],
    ['reason', 'AUTH_REVOKED', '对方已解除与本设备的绑定', false],
    ['error', 'AUTH_MISSING_HEADERS', '发送失败，请稍后重试', false],
  ])('a file refused with %s %s fails with its own text and offers to unbind only when not bound', async (field, code, text, offered) => {
    const offers = () => (document.body.textContent ?? '').split('已将您的设备移出其绑定列表').length - 1
    const { chat, device, sending } = await setUp()
    const before = offers()
    bridge.answer('send-file', { success: false, [field]: code })
    await sending.sendPaths(device, ['/tmp/x.bin'])
    await flushPromises()
    expect(chat.getMessages('d1')[0]).toMatchObject({ transferStatus: 'failed', error: text })
    expect(offers() - before).toBe(offered ? 1 : 0)
  })
})
