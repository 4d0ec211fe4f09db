import { computed, nextTick, reactive, ref, type ComponentPublicInstance } from 'vue'
import { useEventListener } from '@vueuse/core'

// Where a menu of the given size opened at (x, y) fits inside the window, 8 px from its edges.
export function placeMenu(x: number, y: number, width: number, height: number, viewportWidth: number, viewportHeight: number) {
  let left = x
  let top = y
  if (left + width > viewportWidth) left = viewportWidth - width - 8
  if (top + height > viewportHeight) top = viewportHeight - height - 8
  return { x: left < 0 ? 8 : left, y: top < 0 ? 8 : top }
}

type MenuRef = HTMLElement | (ComponentPublicInstance & { menuEl?: HTMLElement | null }) | null

// A context menu opened at the pointer, kept inside the window, closed by a press outside it.
export function useContextMenu<T = unknown>() {
  const state = reactive({ visible: false, x: 0, y: 0, item: null as T | null })
  const menuRef = ref<MenuRef>(null)

  const element = computed((): HTMLElement | null => {
    const value = menuRef.value
    if (!value) return null
    if (value instanceof HTMLElement) return value
    return (value as { menuEl?: HTMLElement | null }).menuEl ?? null
  })

  const open = async (event: MouseEvent, item: T) => {
    event.preventDefault()
    state.item = item as never
    state.x = event.clientX
    state.y = event.clientY
    state.visible = true
    await nextTick()
    const menu = element.value
    if (!menu) return
    const rect = menu.getBoundingClientRect()
    Object.assign(state, placeMenu(state.x, state.y, rect.width, rect.height, window.innerWidth, window.innerHeight))
  }

  const close = () => {
    state.visible = false
    state.item = null
  }

  // A press, not a click: a right press or a drag that starts outside closes the menu as well.
  useEventListener(
    window,
    'pointerdown',
    (event: PointerEvent) => {
      const menu = element.value
      if (state.visible && !(menu && event.target instanceof Node && menu.contains(event.target))) close()
    },
    { capture: true, passive: true },
  )

  return { state, menuRef, open, close }
}
