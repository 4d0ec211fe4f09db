import { ref } from 'vue'
import { until } from '@vueuse/core'
import { historyTiming } from '@/stores/chat'

// The main window's parts that its first paint does not show (closed drawers and dialogs, with the
// code they bring) are made once the dashboard has painted what it shows first, or a moment after
// the page started at the latest (a window that opens on another view).
export const laterPartsDeadlineMs = 1500

export const laterPartsReady = ref(false)

// The chat store reads the rest of its history at the same time: after the view on screen has
// shown its first content, not while it is still being made.
historyTiming.afterNextPaint = async () => {
  await until(laterPartsReady).toBe(true)
}

let deadline: ReturnType<typeof setTimeout> | undefined = setTimeout(release, laterPartsDeadlineMs)

function release() {
  if (deadline !== undefined) clearTimeout(deadline)
  deadline = undefined
  laterPartsReady.value = true
}

// Called by the dashboard once its first content is in place: the parts follow after that frame.
export function firstContentShown(frame: (step: () => void) => void = requestAnimationFrame) {
  if (laterPartsReady.value) return
  frame(() => setTimeout(release))
}
