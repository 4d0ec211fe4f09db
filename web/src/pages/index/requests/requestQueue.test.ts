import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createRequestQueue, requestGapMs } from './requestQueue'

beforeEach(() => vi.useFakeTimers({ now: 0 }))
afterEach(() => vi.useRealTimers())

function pairingQueue() {
  const expired: string[] = []
  const queue = createRequestQueue<string>({ seconds: 60, expire: (id) => expired.push(id) })
  return { queue, expired }
}

describe('pairing request queue', () => {
  it('shows a displacing request first with 60 s, then the displaced one with a fresh 60 s', () => {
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
    expect(queue.countdown.value).toBe(60)
    vi.advanceTimersByTime(1000)
    expect(queue.countdown.value).toBe(59)
    expect(answers).toEqual(['B'])
    expect(expired).toEqual([])
  })

  it('declines a displaced request only when its own fresh minute on screen runs out', () => {
    const { queue, expired } = pairingQueue()
    queue.add('A')
    vi.advanceTimersByTime(500)
    queue.add('B')
    vi.advanceTimersByTime(requestGapMs + 59_999)
    expect(expired).toEqual([])
    expect(queue.countdown.value).toBe(1)
    vi.advanceTimersByTime(1)
    expect(expired).toEqual(['B'])
    vi.advanceTimersByTime(requestGapMs)
    expect(queue.current()).toBe('A')
    vi.advanceTimersByTime(59_999)
    expect(expired).toEqual(['B'])
    vi.advanceTimersByTime(1)
    expect(expired).toEqual(['B', 'A'])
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
    const queue = createRequestQueue<string>({ seconds: 300, expire: (id) => expired.push(id) })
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
