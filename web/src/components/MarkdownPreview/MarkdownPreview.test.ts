// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import MarkdownPreview from './MarkdownPreview.vue'
import { installFakeBridge } from '@/test/fakeBridge'

describe('MarkdownPreview', () => {
  it('opens a safe link through the native side and leaves anchors alone', async () => {
    const { sent } = installFakeBridge()
    const wrapper = mount(MarkdownPreview, {
      props: { text: '[ok](https://example.com) note[^1]\n\n[^1]: foot' },
      attachTo: document.body,
    })
    await wrapper.find('a[href^="https"]').trigger('click')
    await wrapper.find('.footnote-ref a').trigger('click')
    expect(sent).toEqual([['open-external', ['https://example.com/']]])
    wrapper.unmount()
  })
})
