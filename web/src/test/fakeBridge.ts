import type { CompatListener, IpcRenderer } from '@/bridge/types'

// Puts a page bridge on window whose invoke answers from `answers` (a function per channel) and
// records every call.
export function installFakeBridge(answers: Record<string, (...args: unknown[]) => unknown> = {}) {
  const invoked: Array<[string, unknown[]]> = []
  const sent: Array<[string, unknown[]]> = []
  const listeners = new Map<string, CompatListener[]>()
  const ipcRenderer: IpcRenderer = {
    async invoke(channel, ...args) {
      invoked.push([channel, args])
      const answer = answers[channel]
      return answer ? answer(...args) : null
    },
    send(channel, ...args) {
      sent.push([channel, args])
    },
    on(channel, listener) {
      listeners.set(channel, [...(listeners.get(channel) ?? []), listener])
    },
    removeListener() {},
    removeAllListeners() {},
  }
  window.electron = { ipcRenderer, process: { versions: { chrome: '', v8: '', electron: '', node: '' } } }
  const emit = (channel: string, payload: unknown) => listeners.get(channel)?.forEach((listener) => listener({ sender: 'test' }, payload))
  return { invoked, sent, emit }
}
