// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import MarkdownPreview from './MarkdownPreview.vue'
import MarkdownEditor from '@/pages/markdownEditor/App.vue'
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

describe('Markdown editor start message', () => {
  it('takes text content from its own window only', async () => {
    installFakeBridge()
    const wrapper = mount(MarkdownEditor, { attachTo: document.body })
    const post = (data: unknown, source: unknown) =>
      window.dispatchEvent(new MessageEvent('message', { data, source: source as Window }))
    post({ type: 'init-markdown-editor', payload: { content: '**from a frame**' } }, null)
    await nextTick()
    expect(wrapper.find('strong').exists()).toBe(false)
    post({ type: 'init-markdown-editor', payload: { content: '**mine**' } }, window)
    await nextTick()
    expect(wrapper.find('strong').text()).toBe('mine')
    post({ type: 'init-markdown-editor', payload: { content: 42 } }, window)
    await nextTick()
    expect(wrapper.find('.preview-area').text()).toBe('')
    wrapper.unmount()
  })
})
