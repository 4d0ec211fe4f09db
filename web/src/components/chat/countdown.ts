// Seconds left of the self-destructing messages on screen, recomputed every second.
import { onScopeDispose, shallowRef, watch, type Ref, type WatchSource } from 'vue'
import type { ChatMessage } from './chatMessage'

export type CountdownMap = ReadonlyMap<string, number>

export function countdowns(messages: readonly ChatMessage[], now: number): Map<string, number> {
  const left = new Map<string, number>()
  for (const message of messages) {
    if (!message.autoDestruct || !message.autoDestructAt) continue
    const seconds = Math.max(0, Math.ceil((message.autoDestructAt - now) / 1000))
    if (seconds > 0) left.set(message.id, seconds)
  }
  return left
}

export function sameCountdowns(a: CountdownMap, b: CountdownMap): boolean {
  if (a.size !== b.size) return false
  for (const [id, seconds] of a) if (b.get(id) !== seconds) return false
  return true
}

// "m:ss" of a number of seconds.
export function countdownText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds))
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`
}

// The countdown map of the messages a source gives, replaced only when something changed; ticks
// every second from the start and stops with the scope that made it. A new list is walked once for
// its self-destructing messages; the ticks look at those alone, not at the whole history.
export function useCountdown(messages: WatchSource<readonly ChatMessage[] | undefined>, now: () => number = Date.now): Ref<CountdownMap> {
  const map = shallowRef<CountdownMap>(new Map())
  let current: readonly ChatMessage[] | undefined
  const tick = () => {
    if (!current) {
      if (map.value.size > 0) map.value = new Map()
      return
    }
    const next = countdowns(current, now())
    if (!sameCountdowns(next, map.value)) map.value = next
  }
  watch(
    messages,
    (list) => {
      current = list?.filter((message) => message.autoDestruct && message.autoDestructAt)
      tick()
    },
    { immediate: true },
  )
  const timer = setInterval(tick, 1000)
  onScopeDispose(() => clearInterval(timer))
  return map
}
