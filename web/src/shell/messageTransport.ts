import type { EventSink, Transport } from './transport'
import { watchDrops } from './droppedFiles'

// The desktop shell posts our commands to its message handler and answers through
// window.__ombrelin.settle(id, ok, value); events arrive through window.__ombrelin.deliver.
interface MessageHandler {
  postMessage(message: { id: number; command: string; args: unknown }): void
}

export interface ShellHooks {
  label?: string
  settle?: (id: number, ok: boolean, value: unknown) => void
  deliver?: (event: string, payload: unknown) => void
  // Whether files are dragged over the page, and the absolute paths of those dropped, put here by
  // the shell before the drop event.
  draggingFiles?: unknown
  droppedPaths?: unknown
}

interface MessageWindow {
  webkit?: { messageHandlers?: { ombrelin?: MessageHandler } }
  __ombrelin?: ShellHooks
}

export function messageHandlerOf(target: unknown): MessageHandler | undefined {
  const handler = (target as MessageWindow).webkit?.messageHandlers?.ombrelin
  return handler && typeof handler.postMessage === 'function' ? handler : undefined
}

interface Pending {
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

export function createMessageTransport(target: Window = window): Transport {
  const handler = messageHandlerOf(target)
  if (!handler) throw new Error('no message handler for the shell')
  const pending = new Map<number, Pending>()
  const queued: Array<[string, unknown]> = []
  let sink: EventSink | undefined
  let nextId = 1

  // The shell may already have put the window label here with its start-up script.
  const hooks: ShellHooks = ((target as MessageWindow).__ombrelin ??= {})
  hooks.settle = (id, ok, value) => {
    const call = pending.get(id)
    if (!call) return // unknown or already settled: nothing waits for it
    pending.delete(id)
    if (ok) call.resolve(value)
    else call.reject(typeof value === 'string' ? value : JSON.stringify(value ?? null))
  }
  const droppedPath = watchDrops(target, hooks)
  hooks.deliver = (event, payload) => {
    if (typeof event !== 'string') return
    if (sink) sink(event, payload)
    else queued.push([event, payload])
  }

  return {
    kind: 'message',
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++
        pending.set(id, { resolve, reject })
        try {
          handler.postMessage({ id, command, args })
        } catch (error) {
          pending.delete(id)
          reject(error instanceof Error ? error.message : String(error))
        }
      })
    },
    connectEvents(newSink) {
      sink = newSink
      // Events that arrived before anything listened are dropped, as a listener added later
      // would not have seen them either.
      queued.length = 0
    },
    fileUrl(path) {
      return `ombrelin-file://localhost/${encodeURIComponent(path)}`
    },
    droppedPath,
  }
}
