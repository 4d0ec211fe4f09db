import { tryOnScopeDispose } from '@vueuse/core'
import { pageBridge, type EventHandler } from '@/bridge/pageBridge'

// Follows a native event for as long as the calling component (or effect scope) lives; the returned
// function ends it earlier.
export function useIpcEvent<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  let active = true
  const off = pageBridge().on(name, handler as EventHandler)
  const stop = () => {
    if (!active) return
    active = false
    off()
  }
  tryOnScopeDispose(stop)
  return stop
}
