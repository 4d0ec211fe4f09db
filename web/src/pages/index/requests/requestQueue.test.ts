import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createRequestQueue, requestGapMs } from './requestQueue'

beforeEach(() => vi.useFakeTimers({ now: 0 }))
afterEach(() => vi.useRealTimers())

function pairingQueue() {
  const expired: string[] = []
  const queue = createRequestQueue<string>({ seconds: 60, countFromArrival: true, expire: (id) => expired.push(id) })
  return { queue, expired }
}

describe('request queue counting from arrival', () => {
  it('shows a displacing request first, then the displaced one with what is left of its own time', () => {
    const { queue, expired } = pairingQueue()
    const answers: string[] = []
    queue.add('A')
    expect(queue.current()).toBe('A')
    expect(queue.countdown.value).toBe(60)
    vi.advanceTimersByTime(500)
    queue.add('B')
    expect(queue.visible.value).toBe(false)
    vi.advanceTimersByTime(requestGapMs)
    expect(queue.current()).toBe('B')
    expect(queue.countdown.value).toBe(60)
    vi.advanceTimersByTime(10_000)
    queue.answer((id) => answers.push(id))
    vi.advanceTimersByTime(requestGapMs)
    expect(queue.current()).toBe('A')
    // A arrived 12.1 s ago.
    expect(queue.countdown.value).toBe(48)
    expect(answers).toEqual(['B'])
    expect(expired).toEqual([])
  })

  it('declines a displacing request 60 s after its own arrival, not after its dialog opened', () => {
    const { queue, expired } = pairingQueue()
    queue.add('A')
    vi.advanceTimersByTime(500)
    queue.add('B')
    vi.advanceTimersByTime(59_999)
    expect(expired).toEqual([])
    expect(queue.countdown.value).toBe(1)
    vi.advanceTimersByTime(1)
    expect(expired).toEqual(['B'])
    // A's own minute ran out meanwhile: it is declined as soon as it comes back.
    vi.advanceTimersByTime(requestGapMs)
    expect(expired).toEqual(['B', 'A'])
    expect(queue.visible.value).toBe(false)
    vi.advanceTimersByTime(requestGapMs)
    expect(queue.current()).toBeUndefined()
  })

  it('answers once, and the closed dialog brings the next one without the gap', () => {
    const { queue } = pairingQueue()
    const answers: string[] = []
    queue.add('A')
    queue.add('B')
    queue.answer((id) => answers.push(id))
    vi.advanceTimersByTime(requestGapMs)
    queue.answer((id) => answers.push(id))
    queue.answer((id) => answers.push(id))
    expect(answers).toEqual(['B'])
    queue.closed()
    expect(queue.current()).toBe('A')
  })
})

describe('request queue counting from the dialog', () => {
  it('gives each shown request the full time, reading 300 then 299', () => {
    const expired: string[] = []
    const queue = createRequestQueue<string>({ seconds: 300, countFromArrival: false, expire: (id) => expired.push(id) })
    queue.add('A')
    vi.advanceTimersByTime(1000)
    queue.add('B')
    vi.advanceTimersByTime(requestGapMs)
    expect(queue.current()).toBe('B')
    expect(queue.countdown.value).toBe(300)
    vi.advanceTimersByTime(1000)
    expect(queue.countdown.value).toBe(299)
    expect(queue.pending.value).toBe(1)
    vi.advanceTimersByTime(299_000)
    expect(expired).toEqual(['B'])
    vi.advanceTimersByTime(requestGapMs)
    expect(queue.countdown.value).toBe(300)
    queue.dispose()
  })
})
