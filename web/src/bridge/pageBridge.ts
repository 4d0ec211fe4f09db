import { windowLabelOf } from '@/shell'
import type { CompatListener } from './types'

export type EventHandler = (payload: unknown) => void

export type BrowserStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>

// What stores, services and composables need of the page around them. They take it from
// pageBridge(), never from window.electron, so a test puts a recording bridge in its place.
export interface PageBridge {
  invoke(channel: string, ...args: unknown[]): Promise<unknown>
  send(channel: string, ...args: unknown[]): void
  // Subscribes to an event of the native side; returns the function that ends the subscription.
  on(channel: string, handler: EventHandler): () => void
  // Raises a page-local event: this page's listeners of the channel hear it, the native side not.
  raise(channel: string, payload?: unknown): void
  // The label of this page's window ("main", "chat-popup-...", ...).
  readonly windowLabel: string
  // Whether this page's window has the input focus.
  hasFocus(): boolean
  readonly storage: BrowserStorage
}

// The bridge over window.electron, which the page's start-up installs.
export function windowPageBridge(target: Window = window): PageBridge {
  const renderer = () => {
    const installed = target.electron?.ipcRenderer
    if (!installed) throw 'no page bridge'
    return installed
  }
  return {
    invoke: (channel, ...args) => {
      try {
        return renderer().invoke(channel, ...args)
      } catch (error) {
        return Promise.reject(error)
      }
    },
    send: (channel, ...args) => renderer().send(channel, ...args),
    on: (channel, handler) => {
      const listener: CompatListener = (_event, payload) => handler(payload)
      const ipc = renderer()
      ipc.on(channel, listener)
      return () => ipc.removeListener(channel, listener)
    },
    raise: (channel, payload) => target.__triggerCompatEvent(channel, payload),
    windowLabel: windowLabelOf(target),
    hasFocus: () => target.document.hasFocus(),
    storage: target.localStorage,
  }
}

let current: PageBridge | undefined

export function pageBridge(): PageBridge {
  current ??= windowPageBridge()
  return current
}

// Tests put their own bridge in place; undefined goes back to window.electron.
export function setPageBridge(bridge: PageBridge | undefined): void {
  current = bridge
}
