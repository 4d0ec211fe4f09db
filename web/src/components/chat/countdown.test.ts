import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import type { ChatMessage } from './chatMessage'
import { countdownText, countdowns, useCountdown } from './countdown'

const message = (id: string, patch: Partial<ChatMessage>): ChatMessage => ({
  id,
  type: 'text',
  content: id,
  deviceId: 'd1',
  deviceName: 'Peer',
  direction: 'send',
  timestamp: new Date(0),
  ...patch,
})

describe('countdowns', () => {
  it('rounds up to whole seconds and leaves out what is due or not self-destructing', () => {
    const list = [
      message('a', { autoDestruct: true, autoDestructAt: 10_001 }),
      message('b', { autoDestruct: true, autoDestructAt: 10_000 }),
      message('c', { autoDestruct: true, autoDestructAt: 500 }),
      message('d', { autoDestructAt: 90_000 }),
      message('e', { autoDestruct: true }),
    ]
    expect([...countdowns(list, 0)]).toEqual([
      ['a', 11],
      ['b', 10],
      ['c', 1],
    ])
    expect([...countdowns(list, 10_000)]).toEqual([['a', 1]])
  })

  it.each([
    [90, '1:30'],
    [9, '0:09'],
    [0, '0:00'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(countdownText(seconds)).toBe(text)
  })
})

describe('useCountdown', () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }))
  afterEach(() => vi.useRealTimers())

  it('ticks every second, replaces the map only on a change and stops with its scope', async () => {
    const messages = ref<ChatMessage[] | undefined>([message('a', { autoDestruct: true, autoDestructAt: 2_500 })])
    const scope = effectScope()
    const map = scope.run(() => useCountdown(messages))!
    expect(map.value.get('a')).toBe(3)
    const first = map.value
    vi.advanceTimersByTime(400)
    expect(map.value).toBe(first)
    vi.advanceTimersByTime(600)
    expect(map.value.get('a')).toBe(2)
    vi.advanceTimersByTime(2000)
    expect(map.value.size).toBe(0)

    messages.value = [message('b', { autoDestruct: true, autoDestructAt: 13_000 })]
    await nextTick()
    expect(map.value.get('b')).toBe(10)
    messages.value = undefined
    await nextTick()
    expect(map.value.size).toBe(0)

    scope.stop()
    expect(vi.getTimerCount()).toBe(0)
  })
})
