import { describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { useRecordingBridge } from '@/test/recordingBridge'
import { useIpcEvent } from './useIpcEvent'
import { isObjectOfType, useStartMessage } from './useStartMessage'
import { usePagedList } from './usePagedList'

describe('useIpcEvent', () => {
  it('delivers the payload until its scope ends', () => {
    const bridge = useRecordingBridge()
    const seen: unknown[] = []
    const scope = effectScope()
    scope.run(() => useIpcEvent('scan-end', (payload) => seen.push(payload)))
    bridge.emit('scan-end', 1)
    scope.stop()
    bridge.emit('scan-end', 2)
    expect(seen).toEqual([1])
    expect(bridge.listenerCount('scan-end')).toBe(0)
  })
})

describe('useStartMessage', () => {
  type Start = { type: 'init-markdown-editor'; content?: string }
  const accept = isObjectOfType<Start>('init-markdown-editor')

  it('takes only a well-formed message the window posted to itself, each time it comes', () => {
    const handler = vi.fn()
    const scope = effectScope()
    const message = scope.run(() => useStartMessage(accept, handler))!
    const post = (data: unknown, source: MessageEventSource | null, origin = window.location.origin) =>
      window.dispatchEvent(new MessageEvent('message', { data, source, origin }))
    post({ type: 'init-markdown-editor', content: 'a' }, null)
    post({ type: 'init-markdown-editor', content: 'b' }, window, 'http://elsewhere.example')
    post({ type: 'other' }, window)
    post('text', window)
    expect(handler).not.toHaveBeenCalled()
    post({ type: 'init-markdown-editor', content: 'c' }, window)
    post({ type: 'init-markdown-editor', content: 'd' }, window)
    expect(handler.mock.calls.map(([data]) => data.content)).toEqual(['c', 'd'])
    expect(message.value?.content).toBe('d')
    scope.stop()
  })
})

describe('usePagedList', () => {
  it('shows the newest page and keeps the view in place when older items are added above', async () => {
    const items = ref(Array.from({ length: 70 }, (_, i) => i))
    const element = document.createElement('div')
    // Each shown item is 20 px high; the element has no layout of its own here.
    Object.defineProperty(element, 'scrollHeight', { get: () => list.visible.value.length * 20 })
    Object.defineProperty(element, 'scrollTop', { value: 10, writable: true })
    const list = usePagedList(items, { container: element })
    expect(list.visible.value).toEqual(items.value.slice(40))
    await list.loadMore()
    expect(list.visible.value).toHaveLength(60)
    expect(element.scrollTop).toBe(600)
    await list.loadMore()
    expect(list.hasMore.value).toBe(false)
    expect(list.shown.value).toBe(70)
  })

  it('shows the first page from the start and goes back to it on a reset source', async () => {
    const items = ref(Array.from({ length: 50 }, (_, i) => i))
    const filter = ref('')
    const list = usePagedList(items, { anchor: 'start', resetOn: [filter] })
    await list.loadMore()
    expect(list.visible.value).toHaveLength(50)
    filter.value = 'x'
    await nextTick()
    expect(list.visible.value).toEqual(items.value.slice(0, 30))
  })
})
