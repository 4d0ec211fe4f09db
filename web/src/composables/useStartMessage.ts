import { shallowRef, type ShallowRef } from 'vue'
import { useEventListener } from '@vueuse/core'

export interface UseStartMessageOptions {
  // The window whose messages count; tests pass their own.
  window?: Window
}

// The start message of a secondary window: the program posts it to the page itself after load and
// again each time the open window is reused. Only a message the window posted to itself and that
// passes `accept` counts; anything a frame or another page posts is dropped.
export function useStartMessage<T>(
  accept: (data: unknown) => data is T,
  onMessage?: (message: T) => void,
  options: UseStartMessageOptions = {},
): ShallowRef<T | undefined> {
  const target = options.window ?? window
  const message = shallowRef<T | undefined>()
  useEventListener(target, 'message', (event: MessageEvent) => {
    if (event.source !== target) return
    if (event.origin !== target.location.origin) return
    if (!accept(event.data)) return
    message.value = event.data
    onMessage?.(event.data)
  })
  return message
}

// A start message's type test: an object whose "type" is one of the given texts.
export function isObjectOfType<T extends { type: string }>(...types: string[]) {
  return (data: unknown): data is T =>
    typeof data === 'object' && data !== null && !Array.isArray(data) && types.includes((data as { type?: unknown }).type as string)
}
