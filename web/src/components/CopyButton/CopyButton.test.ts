import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { writeClipboardText } from '@/utils/clipboard'
import CopyButton from './CopyButton.vue'

vi.mock('@/utils/clipboard', () => ({ writeClipboardText: vi.fn() }))

describe('CopyButton', { timeout: 30_000 }, () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.mocked(writeClipboardText).mockReset()
  })
  afterEach(() => vi.useRealTimers())

  const mountButton = (props: Record<string, unknown>) =>
    mount(CopyButton, { props, global: { plugins: [ElementPlus] }, attachTo: document.body })

  it.each([{ tooltip: '' }, { tooltip: '复制文本' }])('copies its text and stays inactive for 1.5 s after (tooltip "$tooltip")', async ({ tooltip }) => {
    vi.mocked(writeClipboardText).mockResolvedValue(true)
    const parentClick = vi.fn()
    const wrapper = mount(
      { components: { CopyButton }, template: `<div @click="parentClick"><CopyButton content="hello" tooltip="${tooltip}" /></div>`, setup: () => ({ parentClick }) },
      { global: { plugins: [ElementPlus] }, attachTo: document.body },
    )
    const button = wrapper.find('button.copy-button')
    await button.trigger('click')
    await flushPromises()
    expect(writeClipboardText).toHaveBeenCalledWith('hello')
    expect(parentClick).not.toHaveBeenCalled()
    expect(button.attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1499)
    expect(button.attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(button.attributes('disabled')).toBeUndefined()
    wrapper.unmount()
  })

  it('uses copyFn instead of the clipboard, and shows no confirmation when it fails', async () => {
    const copyFn = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true)
    const wrapper = mountButton({ content: 'ignored', copyFn })
    const button = wrapper.find('button')
    await button.trigger('click')
    await flushPromises()
    expect(button.attributes('disabled')).toBeUndefined()
    expect(button.classes()).not.toContain('is-copied')
    await button.trigger('click')
    await flushPromises()
    expect(button.classes()).toContain('is-copied')
    expect(copyFn).toHaveBeenCalledTimes(2)
    expect(writeClipboardText).not.toHaveBeenCalled()
    wrapper.unmount()
  })

  it('does not confirm when the clipboard write fails', async () => {
    vi.mocked(writeClipboardText).mockResolvedValue(false)
    const wrapper = mountButton({ content: 'x', btnClass: 'extra' })
    await wrapper.find('button').trigger('click')
    await flushPromises()
    expect(wrapper.find('button').classes()).toEqual(expect.arrayContaining(['extra']))
    expect(wrapper.find('button').attributes('disabled')).toBeUndefined()
    wrapper.unmount()
  })
})
