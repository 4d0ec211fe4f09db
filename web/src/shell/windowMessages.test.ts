import { describe, expect, it, vi } from 'vitest'
import { createShell } from './shell'
import type { EventSink, Transport } from './transport'
import { relayWindowMessages, windowMessageEvent } from './windowMessages'

function streamShell() {
  let sink: EventSink | undefined
  const transport: Transport = {
    kind: 'http',
    invoke: async () => null,
    connectEvents: (given) => {
      sink = given
    },
    fileUrl: (path) => path,
  }
  return { shell: createShell(transport, 'markdownEditor_a'), deliver: (event: string, payload: unknown) => sink?.(event, payload) }
}

// The window the page runs in: what it posts to itself, and to which origin.
function ownWindow() {
  const postMessage = vi.fn()
  return { target: { postMessage, location: { origin: 'http://127.0.0.1:4321' } } as unknown as Window, postMessage }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('window messages under the page server', () => {
  it('posts each numbered message from the window itself once, in order', async () => {
    const { shell, deliver } = streamShell()
    const { target, postMessage } = ownWindow()
    relayWindowMessages(shell, target)
    await settle()
    const kept = [
      { seq: 3, message: { type: 'init-markdown-editor', content: '# a' } },
      { seq: 5, message: { type: 'markdown-editor-theme-update', theme: 'dark' } },
    ]
    for (const payload of kept) deliver(windowMessageEvent, payload)
    // The stream reconnects: the kept ones again, then a new one.
    for (const payload of kept) deliver(windowMessageEvent, payload)
    deliver(windowMessageEvent, { seq: 9, message: { type: 'init-markdown-editor', content: '# b' } })
    for (const odd of [null, 'text', { message: {} }, { seq: '10', message: {} }]) deliver(windowMessageEvent, odd)
    deliver('other-event', { seq: 11, message: { type: 'x' } })
    await settle()
    expect(postMessage.mock.calls).toEqual([
      [kept[0]!.message, 'http://127.0.0.1:4321'],
      [kept[1]!.message, 'http://127.0.0.1:4321'],
      [{ type: 'init-markdown-editor', content: '# b' }, 'http://127.0.0.1:4321'],
    ])
  })
})
