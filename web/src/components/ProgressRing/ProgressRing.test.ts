import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ProgressRing from './ProgressRing.vue'

describe('ProgressRing', () => {
  it.each([
    [150, 0, '150%'],
    [50, 0.5, '50%'],
    [-20, 1, '-20%'],
    [undefined, 1, '0%'],
  ])('progress %s draws %s of the dash offset and shows %s', (progress, fraction, label) => {
    const wrapper = mount(ProgressRing, { props: { progress, size: 46, stroke: 3 } })
    const bar = wrapper.find('.progress-ring__bar')
    const circumference = 2 * Math.PI * 21.5
    expect(Number(bar.attributes('stroke-dashoffset'))).toBeCloseTo(circumference * fraction)
    expect(wrapper.find('.progress-ring__centre').text()).toBe(label)
  })
})
