import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import DraggableDismissBadge from './DraggableDismissBadge.vue'

async function drag(distance: number) {
  const wrapper = mount(DraggableDismissBadge, { slots: { default: '3' } })
  const badge = wrapper.get('.dismiss-badge')
  await badge.trigger('pointerdown', { clientX: 0, clientY: 0, pointerId: 1 })
  await badge.trigger('pointermove', { clientX: distance, clientY: 0, pointerId: 1 })
  await badge.trigger('pointerup', { clientX: distance, clientY: 0, pointerId: 1 })
  return wrapper
}

describe('draggable dismiss badge', () => {
  it.each([
    [35, 0],
    [36, 1],
  ])('dragged %i px dismisses %i times and springs back', async (distance, times) => {
    const wrapper = await drag(distance)
    expect(wrapper.emitted('dismiss') ?? []).toHaveLength(times)
    expect(wrapper.get('.dismiss-badge').attributes('style')).toContain('translate(0px, 0px)')
  })

  it('keeps a click to itself', async () => {
    const wrapper = mount({ components: { DraggableDismissBadge }, template: '<div @click="clicked = true"><DraggableDismissBadge>1</DraggableDismissBadge></div>', data: () => ({ clicked: false }) })
    await wrapper.get('.dismiss-badge').trigger('click')
    expect((wrapper.vm as unknown as { clicked: boolean }).clicked).toBe(false)
  })
})
