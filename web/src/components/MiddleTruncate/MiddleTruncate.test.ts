import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import MiddleTruncate from './MiddleTruncate.vue'

describe('MiddleTruncate', () => {
  it('shows a new text at once while it has no width to measure (a hidden page or a closed dialog)', async () => {
    const view = mount(MiddleTruncate, { props: { text: 'first-record.pdf' }, global: { plugins: [ElementPlus] } })
    await flushPromises()
    expect(view.find('.middle-truncate').text()).toBe('first-record.pdf')
    await view.setProps({ text: 'second-record.pdf' })
    await flushPromises()
    expect(view.find('.middle-truncate').text()).toBe('second-record.pdf')
    view.unmount()
  })
})
