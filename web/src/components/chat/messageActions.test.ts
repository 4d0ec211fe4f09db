import { describe, expect, it, vi } from 'vitest'
import type { ChatMessage } from './chatMessage'
import { deleteAsk, menuChoices, recallMessage, type RecallEnvironment } from './messageActions'

const message = (patch: Partial<ChatMessage> = {}): ChatMessage => ({
  id: 'msg-1',
  type: 'text',
  content: 'hi',
  deviceId: 'd1',
  deviceName: 'Peer',
  direction: 'send',
  timestamp: new Date(0),
  sendStatus: 'sent',
  ...patch,
})

describe('message menu', () => {
  const online = { deviceOnline: true, hideFavorite: false, isFavorite: false }
  it.each([
    ['a sent text', message(), online, ['copy', 'favorite', 'recall', 'delete']],
    ['a text whose send failed', message({ sendStatus: 'failed' }), online, ['copy', 'favorite', 'delete']],
    ['a file whose transfer failed', message({ type: 'file', filePath: '/f', transferStatus: 'failed' }), online, ['copy', 'reveal', 'favorite', 'delete']],
    ['a sent text to an offline device', message(), { ...online, deviceOnline: false }, ['copy', 'favorite', 'delete']],
    ['a received file, a favorite', message({ direction: 'receive', type: 'file', filePath: '/f' }), { ...online, isFavorite: true }, ['copy', 'reveal', 'unfavorite', 'delete']],
    ['a file without a path, favorites hidden', message({ type: 'file' }), { ...online, hideFavorite: true }, ['copy', 'recall', 'delete']],
  ])('%s', (_, item, context, choices) => {
    expect(menuChoices(item, context)).toEqual(choices)
  })
})

describe('delete confirmation', () => {
  it.each([
    ['sent file, setting on', message({ type: 'file' }), true, { text: '同时删除本地文件，此操作不可撤销', checked: false }],
    ['sent file', message({ type: 'file' }), false, { text: '同时删除本地文件', checked: false }],
    ['received self-destructing file', message({ type: 'file', direction: 'receive', autoDestruct: true }), false, { text: '同时删除已下载的文件，此操作不可撤销', checked: true }],
    ['received file', message({ type: 'file', direction: 'receive' }), false, { text: '同时删除已下载的文件', checked: true }],
    ['text', message(), true, undefined],
  ])('%s', (_, item, permanent, checkbox) => {
    expect(deleteAsk(item, permanent).checkbox).toEqual(checkbox)
  })
})

describe('recall', () => {
  function environment(patch: Partial<RecallEnvironment> = {}) {
    const calls: string[] = []
    const env: RecallEnvironment = {
      confirm: vi.fn(async () => true),
      peerAddress: () => ({ ip: '10.0.0.2', port: 38888 }),
      invoke: vi.fn(async () => ({ success: true })),
      remove: vi.fn((_: ChatMessage, deleteFile: boolean) => void calls.push(`remove ${deleteFile}`)),
      tip: (text: string) => void calls.push(`tip ${text}`),
      now: () => 1234,
      ...patch,
    }
    return { env, calls }
  }

  it('tells the peer, removes the message with the box state and tips', async () => {
    const { env, calls } = environment()
    expect(await recallMessage(message({ type: 'file', filePath: '/f' }), env)).toBe(true)
    expect(env.invoke).toHaveBeenCalledWith('send-chat-message', {
      targetIP: '10.0.0.2',
      targetPort: 38888,
      message: { id: 'msg-1', type: 'recall', content: '', timestamp: 1234 },
    })
    expect(calls).toEqual(['remove true', 'tip 已撤回'])
  })

  it('goes on when the peer cannot be told, and skips telling an unbound one', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const failing = environment({ invoke: vi.fn(async () => Promise.reject(new Error('down'))) })
    expect(await recallMessage(message(), failing.env)).toBe(true)
    expect(failing.calls).toEqual(['remove false', 'tip 已撤回'])
    const unbound = environment({ peerAddress: () => undefined })
    await recallMessage(message(), unbound.env)
    expect(unbound.env.invoke).not.toHaveBeenCalled()
    expect(unbound.calls).toEqual(['remove false', 'tip 已撤回'])
  })

  it('does nothing when declined or for a received message', async () => {
    const declined = environment({ confirm: () => Promise.reject('cancel') })
    expect(await recallMessage(message(), declined.env)).toBe(false)
    const received = environment()
    expect(await recallMessage(message({ direction: 'receive' }), received.env)).toBe(false)
    expect([...declined.calls, ...received.calls]).toEqual([])
  })
})
