import { ref, shallowRef } from 'vue'

// The gap between one request's dialog closing and the next one opening.
export const requestGapMs = 800

export interface RequestQueueOptions<T> {
  // Seconds the user has to answer, counted from the moment a request's dialog opens: a displaced
  // request shown again gets its full time once more.
  seconds: number
  // Answers a request whose time ran out.
  expire(request: T): void
  now?: () => number
}

interface Entry<T> {
  request: T
  deadline: number
}

// The requests waiting for the user, one on screen at a time, the newest first. A request that
// arrives while another is on screen displaces it: the displaced one goes back to the queue and
// is shown again once the newer ones are answered.
export function createRequestQueue<T>(options: RequestQueueOptions<T>) {
  const now = options.now ?? Date.now
  const span = options.seconds * 1000
  const waiting: Entry<T>[] = []
  const current = shallowRef<Entry<T>>()
  // The request the dialog shows: the one on screen, or while its dialog closes the one it showed.
  const shown = shallowRef<T>()
  const visible = ref(false)
  const countdown = ref(options.seconds)
  const pending = ref(0)
  // Set while one request gives way to the next, so no answer is given twice.
  let busy = false
  // Set while an answered request's dialog closes: its closing may end the gap early.
  let answered = false
  let ticker: ReturnType<typeof setTimeout> | undefined
  let gap: ReturnType<typeof setTimeout> | undefined

  const syncPending = () => (pending.value = waiting.length)
  const stopTicker = () => {
    if (ticker !== undefined) clearTimeout(ticker)
    ticker = undefined
  }

  // Updates the seconds shown on each whole second before the deadline, and answers at it.
  const tick = () => {
    ticker = undefined
    const entry = current.value
    if (!entry) return
    const left = entry.deadline - now()
    countdown.value = Math.max(0, Math.ceil(left / 1000))
    if (left <= 0) answer((request) => options.expire(request))
    else ticker = setTimeout(tick, left % 1000 || 1000)
  }

  const showNext = () => {
    if (busy || current.value || waiting.length === 0) return
    const entry = waiting.pop() as Entry<T>
    syncPending()
    entry.deadline = now() + span
    current.value = entry
    shown.value = entry.request
    visible.value = true
    tick()
  }

  const afterGap = () => {
    gap = undefined
    busy = false
    answered = false
    current.value = undefined
    showNext()
  }

  function add(request: T) {
    const entry: Entry<T> = { request, deadline: now() + span }
    if (current.value && visible.value && !busy) {
      stopTicker()
      waiting.unshift(current.value)
      waiting.push(entry)
      syncPending()
      current.value = undefined
      busy = true
      visible.value = false
      gap = setTimeout(afterGap, requestGapMs)
      return
    }
    waiting.push(entry)
    syncPending()
    showNext()
  }

  // Answers the request on screen with `reply`; ignored while none is, or while one closes.
  function answer(reply: (request: T) => void) {
    const entry = current.value
    if (!entry || busy) return
    busy = true
    answered = true
    stopTicker()
    try {
      reply(entry.request)
    } finally {
      visible.value = false
      gap = setTimeout(afterGap, requestGapMs)
    }
  }

  // The dialog reports that it has closed: the next request need not wait for the gap.
  function closed() {
    if (!answered || gap === undefined || visible.value) return
    clearTimeout(gap)
    afterGap()
  }

  function dispose() {
    stopTicker()
    if (gap !== undefined) clearTimeout(gap)
    gap = undefined
  }

  return {
    current: () => current.value?.request,
    shown: () => shown.value,
    visible,
    countdown,
    pending,
    add,
    answer,
    closed,
    dispose,
  }
}

export type RequestQueue<T> = ReturnType<typeof createRequestQueue<T>>
