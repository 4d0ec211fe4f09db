import { createPinia, setActivePinia } from 'pinia'
import { setPageBridge, type BrowserStorage, type EventHandler, type PageBridge } from '@/bridge/pageBridge'

export type Answer = (...args: unknown[]) => unknown

// A page bridge that records every invoke and send, answers invokes from `answers` (a value or a
// function per channel; null otherwise) and lets the test emit native events.
export class RecordingBridge implements PageBridge {
  invoked: Array<[string, unknown[]]> = []
  sent: Array<[string, unknown[]]> = []
  // Page-local events raised, with their payloads.
  raised: Array<[string, unknown]> = []
  answers: Record<string, Answer> = {}
  windowLabel = 'main'
  focused = true
  readonly storage: MemoryStorage = new MemoryStorage()
  private handlers = new Map<string, Set<EventHandler>>()

  async invoke(channel: string, ...args: unknown[]): Promise<unknown> {
    this.invoked.push([channel, args])
    const answer = this.answers[channel]
    return answer ? answer(...args) : null
  }
  send(channel: string, ...args: unknown[]): void {
    this.sent.push([channel, args])
  }
  on(channel: string, handler: EventHandler): () => void {
    let set = this.handlers.get(channel)
    if (!set) this.handlers.set(channel, (set = new Set()))
    const wrapper: EventHandler = (payload) => handler(payload)
    set.add(wrapper)
    return () => set.delete(wrapper)
  }
  raise(channel: string, payload?: unknown): void {
    this.raised.push([channel, payload])
    this.emit(channel, payload)
  }
  hasFocus(): boolean {
    return this.focused
  }

  // Delivers a native event to every subscriber.
  emit(channel: string, payload?: unknown): void {
    for (const handler of [...(this.handlers.get(channel) ?? [])]) handler(payload)
  }
  listenerCount(channel: string): number {
    return this.handlers.get(channel)?.size ?? 0
  }
  // The argument lists of every invoke (or send) of one channel, in order.
  calls(channel: string): unknown[][] {
    return this.invoked.filter(([name]) => name === channel).map(([, args]) => args)
  }
  sends(channel: string): unknown[][] {
    return this.sent.filter(([name]) => name === channel).map(([, args]) => args)
  }
  answer(channel: string, answer: Answer | unknown): this {
    this.answers[channel] = typeof answer === 'function' ? (answer as Answer) : () => answer
    return this
  }
}

export class MemoryStorage implements BrowserStorage {
  readonly items = new Map<string, string>()
  getItem(key: string): string | null {
    return this.items.get(key) ?? null
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value))
  }
  removeItem(key: string): void {
    this.items.delete(key)
  }
}

// A fresh store set over a fresh recording bridge: call in beforeEach.
export function useRecordingBridge(): RecordingBridge {
  const bridge = new RecordingBridge()
  setPageBridge(bridge)
  setActivePinia(createPinia())
  return bridge
}

// Lets pending promise callbacks run (the stores' writes are not awaited).
export async function flushPromises(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}
