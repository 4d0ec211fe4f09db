import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import OpenedOnce from './OpenedOnce.vue'

// A content that records every open state it is mounted or updated with.
function recorder(seen: boolean[]) {
  return defineComponent({
    props: { open: { type: Boolean, required: true } },
    setup(props) {
      return () => {
        seen.push(props.open)
        return h('div', { class: 'content' })
      }
    },
  })
}

function host(initiallyOpen: boolean, seen: boolean[]) {
  const open = ref(initiallyOpen)
  const Content = recorder(seen)
  const wrapper = mount(() => h(OpenedOnce, { open: open.value }, { default: (slot: { open: boolean }) => h(Content, { open: slot.open }) }))
  return { open, wrapper }
}

describe('OpenedOnce', () => {
  it.each([
    { initiallyOpen: false, steps: [true, false, true], seen: [false, true, false, true] },
    { initiallyOpen: true, steps: [false], seen: [false, true, false] },
  ])('opened first with $initiallyOpen then $steps, the content sees $seen', async ({ initiallyOpen, steps, seen: expected }) => {
    const seen: boolean[] = []
    const { open, wrapper } = host(initiallyOpen, seen)
    await nextTick()
    await nextTick()
    for (const step of steps) {
      open.value = step
      await nextTick()
      await nextTick()
      await nextTick()
    }
    expect(seen).toEqual(expected)
    expect(wrapper.find('.content').exists()).toBe(true)
  })

  it('renders nothing while it has never been open', async () => {
    const seen: boolean[] = []
    const { wrapper } = host(false, seen)
    await nextTick()
    expect(wrapper.find('.content').exists()).toBe(false)
    expect(seen).toEqual([])
  })
})
