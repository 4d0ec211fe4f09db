import { onScopeDispose, ref, watch, type Ref } from 'vue'

export interface FrameClock {
  request(step: () => void): number
  cancel(handle: number): void
}

const browserFrames: FrameClock = {
  request: (step) => requestAnimationFrame(step),
  cancel: (handle) => cancelAnimationFrame(handle),
}

// A shown progress that follows the source smoothly: each frame closes 12 % of the distance,
// within 0.5 it lands on the source; a source of 0 shows 0 at once.
export function useSmoothProgress(source: () => number, frames: FrameClock = browserFrames): Ref<number> {
  const shown = ref(source())
  let frame = 0
  const stop = () => {
    if (frame) frames.cancel(frame)
    frame = 0
  }
  const step = () => {
    const target = source()
    const next = shown.value + (target - shown.value) * 0.12
    if (Math.abs(target - next) < 0.5) {
      shown.value = target
      frame = 0
      return
    }
    shown.value = next
    frame = frames.request(step)
  }
  watch(source, (target) => {
    stop()
    if (target === 0) shown.value = 0
    else frame = frames.request(step)
  })
  onScopeDispose(stop)
  return shown
}
