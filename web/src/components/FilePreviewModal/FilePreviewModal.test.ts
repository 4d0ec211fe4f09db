import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import FilePreviewModal from './FilePreviewModal.vue'

describe('FilePreviewModal', { timeout: 30_000 }, () => {
  it('shows the name, the size and the caller\'s actions, and closes from its close button', async () => {
    const wrapper = mount(FilePreviewModal, {
      props: { modelValue: true, fileName: 'report.pdf', mimeType: 'application/pdf', fileSize: 2048 },
      slots: { actions: '<button data-testid="reveal">open</button>' },
      global: { plugins: [ElementPlus] },
      attachTo: document.body,
    })
    await wrapper.vm.$nextTick()
    const dialog = document.body.querySelector('.app-dialog')
    expect(dialog?.textContent).toContain('文件预览')
    const preview = dialog?.querySelector('[data-testid="file-preview"]')
    expect(preview?.textContent).toContain('report.pdf')
    expect(preview?.textContent).toContain('2.0 KB')
    expect(dialog?.querySelector('[data-testid="reveal"]')).not.toBeNull()
    // The close button draws the icon set's cross, not a glyph.
    const close = dialog?.querySelector<HTMLElement>('.app-dialog__close')
    expect(close?.querySelector('.ms-icon svg')).not.toBeNull()
    expect(close?.textContent?.trim()).toBe('')
    close?.click()
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
    wrapper.unmount()
  })

  it('leaves the size out when none is given', async () => {
    const wrapper = mount(FilePreviewModal, {
      props: { modelValue: true, fileName: 'notes' },
      global: { plugins: [ElementPlus] },
      attachTo: document.body,
    })
    await wrapper.vm.$nextTick()
    const previews = document.body.querySelectorAll('[data-testid="file-preview"]')
    const preview = previews[previews.length - 1]
    expect(preview?.querySelector('.file-preview__size')).toBeNull()
    wrapper.unmount()
  })
})
