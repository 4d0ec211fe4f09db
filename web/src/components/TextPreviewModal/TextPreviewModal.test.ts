import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { writeClipboardText } from '@/utils/clipboard'
import { tips } from '@/utils/tips'
import TextPreviewModal from './TextPreviewModal.vue'

vi.mock('@/utils/clipboard', () => ({ writeClipboardText: vi.fn() }))
vi.mock('@/utils/tips', () => ({ tips: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn(), celebrate: vi.fn() } }))

describe('TextPreviewModal', () => {
  beforeEach(() => {
    vi.mocked(writeClipboardText).mockReset()
    vi.mocked(tips.success).mockClear()
    vi.mocked(tips.error).mockClear()
    document.body.innerHTML = ''
  })
  const open = (props: Record<string, unknown>) => mount(TextPreviewModal, { props: { modelValue: true, ...props }, attachTo: document.body })
  const overlay = () => document.querySelector<HTMLElement>('[data-testid="text-preview"]')

  it('shows the rendered Markdown when given, else the plain text', async () => {
    const rendered = open({ content: '**a** <b>', markdownHtml: '<p><strong>a</strong></p>' })
    expect(overlay()?.querySelector('strong')?.textContent).toBe('a')
    expect(overlay()?.querySelector('pre')).toBeNull()
    rendered.unmount()
    const plain = open({ content: '**a** <b>' })
    expect(overlay()?.querySelector('pre')?.textContent).toBe('**a** <b>')
    expect(overlay()?.querySelector('b')).toBeNull()
    plain.unmount()
  })

  it.each([
    [true, 'success', '已复制'],
    [false, 'error', '复制失败'],
  ] as const)('copies the text (write succeeds: %s) and says so', async (ok, kind, message) => {
    vi.mocked(writeClipboardText).mockResolvedValue(ok)
    const wrapper = open({ content: 'plain text', markdownHtml: '<p>plain text</p>' })
    overlay()?.querySelector<HTMLElement>('[data-testid="text-preview-copy"]')?.click()
    await flushPromises()
    expect(writeClipboardText).toHaveBeenCalledWith('plain text')
    expect(tips[kind]).toHaveBeenCalledWith(message)
    wrapper.unmount()
  })

  it('closes from the close button and the backdrop, not from a click inside', async () => {
    const wrapper = open({ content: 'x' })
    overlay()?.querySelector<HTMLElement>('pre')?.click()
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    overlay()?.click()
    const close = overlay()?.querySelector<HTMLElement>('[data-testid="text-preview-close"]')
    expect(close?.querySelector('.ms-icon svg')).not.toBeNull()
    expect(close?.textContent?.trim()).toBe('')
    close?.click()
    expect(wrapper.emitted('update:modelValue')).toEqual([[false], [false]])
    await wrapper.setProps({ modelValue: false })
    wrapper.unmount()
  })
})
