import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent } from 'vue'
import { useContextMenu } from '@/composables/useContextMenu'
import ContextMenu from './ContextMenu.vue'

// A page that opens the shared menu through the context-menu composable, as the views do.
const Owner = defineComponent({
  components: { ContextMenu },
  setup() {
    const menu = useContextMenu<string>()
    return { menu, menuRef: menu.menuRef }
  },
  template: `
    <div>
      <button data-testid="target" @contextmenu="menu.open($event, 'item-1')">target</button>
      <ContextMenu ref="menuRef" :visible="menu.state.visible" :x="menu.state.x" :y="menu.state.y" data-testid="menu" class="owner-menu">
        <button data-testid="entry">{{ menu.state.item }}</button>
      </ContextMenu>
    </div>`,
})

describe('ContextMenu', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('opens at the pointer on the page body with its content, and closes on a press outside', async () => {
    const wrapper = mount(Owner, { attachTo: document.body })
    expect(document.querySelector('[data-testid="menu"]')).toBeNull()
    wrapper.find('[data-testid="target"]').element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 60 }))
    await flushPromises()
    const menu = document.querySelector('[data-testid="menu"]') as HTMLElement
    expect(wrapper.element.contains(menu)).toBe(false)
    expect(menu.classList).toContain('owner-menu')
    expect([menu.style.left, menu.style.top]).toEqual(['40px', '60px'])
    expect(menu.textContent).toContain('item-1')

    const press = (target: Element, button = 0) => target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button }))
    press(menu.querySelector('button') as Element)
    await flushPromises()
    expect(document.querySelector('[data-testid="menu"]')).not.toBeNull()
    // A right press outside, with no click after it, closes it.
    press(document.body, 2)
    // It goes once its leave transition has run.
    await vi.waitFor(() => expect(document.querySelector('[data-testid="menu"]')).toBeNull(), { timeout: 10_000 })
    wrapper.unmount()
  })
})
