import { enableAutoUnmount } from '@vue/test-utils'
import { afterEach, vi } from 'vitest'

// The test DOM has no EventSource. A page's shell opens its event stream as soon as anything
// listens; here that stream stays silent, as one would whose server never sends.
class SilentEventSource {
  onmessage: ((message: { data: string }) => void) | null = null
  onerror: ((event: unknown) => void) | null = null
  close(): void {}
}

if (!('EventSource' in globalThis)) {
  Object.defineProperty(globalThis, 'EventSource', { value: SilentEventSource, configurable: true, writable: true })
}

// Every mounted component is unmounted after its test, so no timer of one outlives the test DOM.
enableAutoUnmount(afterEach)

// Tests wait for states, not for time: on two busy cores a state may take longer than
// vi.waitFor's own one second, so a wait that names no limit of its own gets a generous one.
const waitForState = vi.waitFor
vi.waitFor = ((callback, options) => waitForState(callback, options ?? { timeout: 10_000 })) as typeof vi.waitFor
