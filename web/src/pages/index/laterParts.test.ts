import { afterEach, describe, expect, it, vi } from 'vitest'

// The module starts its deadline when it loads: each case loads it afresh under fake timers.
async function freshModule() {
  vi.resetModules()
  return import('./laterParts')
}

afterEach(() => vi.useRealTimers())

describe('the main window parts made after the first paint', () => {
  it('are made after the frame that follows the first content, before the deadline', async () => {
    vi.useFakeTimers()
    const parts = await freshModule()
    const frames: Array<() => void> = []
    vi.advanceTimersByTime(100)
    expect(parts.laterPartsReady.value).toBe(false)
    parts.firstContentShown((step) => frames.push(step))
    vi.advanceTimersByTime(10)
    expect(parts.laterPartsReady.value).toBe(false)
    frames.forEach((step) => step())
    vi.advanceTimersByTime(0)
    expect(parts.laterPartsReady.value).toBe(true)
  })

  it('the chat store reads the rest of its history with them, not before', async () => {
    vi.useFakeTimers()
    const parts = await freshModule()
    const { historyTiming } = await import('@/stores/chat')
    let read = false
    void historyTiming.afterNextPaint().then(() => (read = true))
    await vi.advanceTimersByTimeAsync(parts.laterPartsDeadlineMs - 1)
    expect(read).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(read).toBe(true)
  })

  it('are made at the deadline when no first content is ever shown (a window opened on another view)', async () => {
    vi.useFakeTimers()
    const parts = await freshModule()
    vi.advanceTimersByTime(parts.laterPartsDeadlineMs - 1)
    expect(parts.laterPartsReady.value).toBe(false)
    vi.advanceTimersByTime(1)
    expect(parts.laterPartsReady.value).toBe(true)
  })
})
