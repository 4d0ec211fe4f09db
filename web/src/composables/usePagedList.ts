import { computed, nextTick, ref, toValue, watch, type MaybeRefOrGetter, type WatchSource } from 'vue'
import { useEventListener } from '@vueuse/core'

export interface UsePagedListOptions {
  // Items added per page; 30 by default.
  pageSize?: number
  // "end": the newest items at the bottom are shown first and scrolling near the top adds older
  // ones (a chat); "start": the first items are shown and scrolling near the bottom adds more.
  anchor?: 'start' | 'end'
  // Distance in px from the edge that adds a page; 60 for "end", 80 for "start" by default.
  threshold?: number
  // The scrolled element; without it the caller calls loadMore itself.
  container?: MaybeRefOrGetter<HTMLElement | null | undefined>
  // A change of any of these goes back to the first page.
  resetOn?: WatchSource[]
}

// A long list shown a page at a time, with the scroll position kept in place when older items are
// added above.
export function usePagedList<T>(source: MaybeRefOrGetter<readonly T[]>, options: UsePagedListOptions = {}) {
  const pageSize = options.pageSize ?? 30
  const anchor = options.anchor ?? 'end'
  const threshold = options.threshold ?? (anchor === 'end' ? 60 : 80)
  const shown = ref(pageSize)
  const loading = ref(false)

  const total = computed(() => toValue(source).length)
  const count = computed(() => Math.min(shown.value, total.value))
  const hasMore = computed(() => count.value < total.value)
  const visible = computed(() => {
    const items = toValue(source)
    return anchor === 'end' ? items.slice(items.length - count.value) : items.slice(0, count.value)
  })

  async function loadMore(): Promise<void> {
    if (loading.value || !hasMore.value) return
    loading.value = true
    const element = toValue(options.container)
    const oldHeight = element?.scrollHeight ?? 0
    shown.value = Math.min(shown.value + pageSize, total.value)
    await nextTick()
    if (element && anchor === 'end') element.scrollTop = element.scrollHeight - oldHeight
    loading.value = false
  }

  function reset(): void {
    shown.value = pageSize
  }

  if (options.resetOn?.length) watch(options.resetOn, reset)

  if (options.container !== undefined) {
    useEventListener(
      () => toValue(options.container) ?? undefined,
      'scroll',
      () => {
        const element = toValue(options.container)
        if (!element) return
        const nearEdge =
          anchor === 'end'
            ? element.scrollTop <= threshold
            : element.scrollHeight - element.scrollTop - element.clientHeight <= threshold
        if (nearEdge) void loadMore()
      },
      { passive: true },
    )
  }

  return { visible, shown: count, total, hasMore, loading, loadMore, reset }
}
