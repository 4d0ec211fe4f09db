import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createFloatWidgetHost, type FloatWidgetHostDeps } from './floatWidgetHost'

function setup(overrides: Partial<FloatWidgetHostDeps> = {}) {
  const emitted: Array<[string, Record<string, unknown>]> = []
  const host = createFloatWidgetHost({
    emitToWidget: async (event, payload) => void emitted.push([event, payload as Record<string, unknown>]),
    sendText: async () => {},
    sendFilesByPath: async () => undefined,
    ...overrides,
  })
  const progress = () => emitted.filter(([event]) => event === 'float-widget:send-progress').map(([, payload]) => payload.progress)
  const results = () => emitted.filter(([event]) => event === 'float-widget:send-result').map(([, payload]) => payload)
  return { host, emitted, progress, results }
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))

describe('floating widget host', () => {
  it('reports a text send as 12, then 100, then ok', async () => {
    const { host, progress, results } = setup()
    await host.onSend({ requestId: 'r', deviceId: 'd', kind: 'text', text: 'hi' })
    expect(progress()).toEqual([12, 100])
    expect(results()).toEqual([{ requestId: 'r', deviceId: 'd', ok: true, cancelled: false }])
  })

  it('reports a send the widget cancelled as not ok and cancelled', async () => {
    let finish: () => void = () => {}
    const { host, progress, results } = setup({ sendText: () => new Promise<void>((resolve) => (finish = resolve)) })
    const sending = host.onSend({ requestId: 'r', deviceId: 'd', kind: 'text', text: 'hi' })
    host.onCancel('r')
    finish()
    await sending
    expect(progress()).toEqual([12])
    expect(results()).toEqual([{ requestId: 'r', deviceId: 'd', ok: false, cancelled: true }])
  })

  it('follows the files of a send by the mean of their progress', async () => {
    let finish: () => void = () => {}
    const { host, progress, results } = setup({
      sendFilesByPath: (_paths, _device, onIds) => {
        onIds(['t1', 't2'])
        return new Promise<void>((resolve) => (finish = resolve))
      },
    })
    const sending = host.onSend({ requestId: 'r', deviceId: 'd', kind: 'files', filePaths: ['/a', '/b'] })
    host.onTransferProgress({ id: 't1', progress: 50 })
    host.onTransferProgress({ id: 't2', progress: 'x' })
    host.onTransferProgress({ id: 'other', progress: 90 })
    host.onTransferProgress({ id: 't2', progress: 150 })
    finish()
    await sending
    expect(progress()).toEqual([0, 25, 25, 75, 100])
    expect(results()).toEqual([{ requestId: 'r', deviceId: 'd', ok: true, cancelled: false }])
  })

  it('reports a failed send as not ok', async () => {
    const { host, results } = setup({ sendText: () => Promise.reject(new Error('offline')) })
    await host.onSend({ requestId: 'r', deviceId: 'd', kind: 'text', text: 'hi' })
    expect(results()).toEqual([{ requestId: 'r', deviceId: 'd', ok: false, cancelled: false }])
  })
})
