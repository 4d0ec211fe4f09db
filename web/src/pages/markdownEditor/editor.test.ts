// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import App from './App.vue'
import fixture from './startMessage.fixture.json'
import { readEditorMessage } from './startMessage'
import { withoutRemoteResources } from './localPreview'
import { installFakeBridge } from '@/test/fakeBridge'
import { iconDrawings } from '@/assets/icons'

const imageIcon = `<span class="ms-icon" aria-hidden="true">${iconDrawings['image']}</span>`

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.restoreAllMocks()
})

function open() {
  const bridge = installFakeBridge()
  wrapper = mount(App, { attachTo: document.body, global: { mocks: { $t: (key: string) => key } } })
  return { bridge, wrapper }
}

async function post(data: unknown, source: unknown = window) {
  window.dispatchEvent(new MessageEvent('message', { data, source: source as Window }))
  await nextTick()
}

const editorText = () => (wrapper!.find('[data-test="editor"]').element as HTMLTextAreaElement).value

describe('the editor start message (shared with the native channel tests)', () => {
  it.each(fixture.cases)('$label with $args.content', async ({ message, shown }) => {
    expect(readEditorMessage(message)).toEqual({ type: 'init-markdown-editor', ...shown })
    open()
    await post(message)
    expect(editorText()).toBe(shown.text)
    expect(wrapper!.find('[data-test="pin"]').attributes('aria-pressed')).toBe(String(shown.pinned))
    expect(document.documentElement.classList.contains('dark')).toBe(shown.theme === 'dark')
  })

  it('ignores, with a log line, messages from another frame and messages of another shape', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    open()
    await post({ type: 'init-markdown-editor', content: 'from a frame' }, null)
    await post({ type: 'init-markdown-editor', payload: { content: 'old shape' } }, window)
    expect(editorText()).toBe('')
    await post('init-markdown-editor')
    await post({ type: 'something-else', content: 'x' })
    expect(editorText()).toBe('')
    expect(warn).toHaveBeenCalledWith('[MarkdownEditor] Ignored a message from another window or frame')
    expect(warn).toHaveBeenCalledWith('[MarkdownEditor] Ignored a message of an unknown shape')
  })

  it('accepts a start message again when the window is reused', async () => {
    open()
    await post({ type: 'init-markdown-editor', content: 'first' })
    await post({ type: 'init-markdown-editor', content: 'second' })
    expect(editorText()).toBe('second')
  })
})

describe('handing the text back', () => {
  it.each([
    ['the apply button', () => wrapper!.find('[data-test="apply"]').trigger('click')],
    ['Ctrl+Enter', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }))],
    ['Command+Enter', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', metaKey: true }))],
  ])('%s sends the whole text, then closes the window', async (_name, act) => {
    const { bridge } = open()
    await post({ type: 'init-markdown-editor', content: 'start' })
    await wrapper!.find('[data-test="editor"]').setValue('# edited\n\ntext')
    await act()
    expect(bridge.sent).toEqual([
      ['markdown-editor:apply', ['# edited\n\ntext']],
      ['window-close', []],
    ])
  })

  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['the cancel button', () => wrapper!.find('[data-test="cancel"]').trigger('click')],
  ])('%s closes the window without sending the text', async (_name, act) => {
    const { bridge } = open()
    await wrapper!.find('[data-test="editor"]').setValue('draft')
    await act()
    expect(bridge.sent).toEqual([['window-close', []]])
  })

  it('the pin button sends each new pin state', async () => {
    const { bridge } = open()
    await wrapper!.find('[data-test="pin"]').trigger('click')
    await wrapper!.find('[data-test="pin"]').trigger('click')
    expect(bridge.sent).toEqual([
      ['markdown-editor-toggle-pin', [true]],
      ['markdown-editor-toggle-pin', [false]],
    ])
  })
})

describe('the preview', () => {
  it('renders headings, lists and tables and opens links outside, leaving in-page anchors', async () => {
    const { bridge } = open()
    await post({
      type: 'init-markdown-editor',
      content: '# Head\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[site](https://example.org) note[^1]\n\n[^1]: foot',
    })
    const preview = wrapper!.find('[data-test="preview"]')
    expect(preview.find('h1').text()).toBe('Head')
    expect(preview.findAll('ul > li')).toHaveLength(2)
    expect(preview.findAll('td').map((cell) => cell.text())).toEqual(['1', '2'])
    await preview.find('a[href^="https"]').trigger('click')
    await preview.find('.footnote-ref a').trigger('click')
    expect(bridge.sent).toEqual([['open-external', ['https://example.org/']]])
  })

  it('a click on a link while the user selects text opens nothing', async () => {
    const { bridge } = open()
    await post({ type: 'init-markdown-editor', content: 'see [site](https://example.org) here' })
    const link = wrapper!.find('[data-test="preview"] a[href^="https"]')
    const range = document.createRange()
    range.selectNodeContents(link.element)
    window.getSelection()!.removeAllRanges()
    window.getSelection()!.addRange(range)
    await link.trigger('click')
    expect(bridge.sent).toEqual([])
    window.getSelection()!.removeAllRanges()
    await link.trigger('click')
    expect(bridge.sent).toEqual([['open-external', ['https://example.org/']]])
  })

  it('the preview follows the editor\'s scroll in proportion, and stays put while the editor cannot scroll', async () => {
    open()
    await post({ type: 'init-markdown-editor', content: '# Long\n\ntext' })
    const editor = wrapper!.get('[data-test="editor"]')
    const preview = wrapper!.get('.preview-scroll').element as HTMLElement
    const sized = (element: Element, scrollHeight: number, clientHeight: number) => {
      Object.defineProperty(element, 'scrollHeight', { value: scrollHeight, configurable: true })
      Object.defineProperty(element, 'clientHeight', { value: clientHeight, configurable: true })
    }
    sized(editor.element, 1000, 200)
    sized(preview, 600, 200)
    editor.element.scrollTop = 400
    await editor.trigger('scroll')
    expect(preview.scrollTop).toBe(200)
    sized(editor.element, 200, 200)
    preview.scrollTop = 30
    await editor.trigger('scroll')
    expect(preview.scrollTop).toBe(30)
  })

  it('shows the hint while the text is blank', async () => {
    open()
    await post({ type: 'init-markdown-editor', content: '   ' })
    expect(wrapper!.find('[data-test="preview"]').exists()).toBe(false)
    expect(wrapper!.text()).toContain('右侧将实时显示 Markdown 预览')
  })

  it('loads no remote image: it becomes a placeholder with its alternative text', async () => {
    open()
    await post({ type: 'init-markdown-editor', content: '![tracker](https://tracker.example/p.png) ![inline](data:image/png;base64,AAAA)' })
    const preview = wrapper!.find('[data-test="preview"]')
    expect(preview.findAll('img').map((image) => image.attributes('src'))).toEqual(['data:image/png;base64,AAAA'])
    expect(preview.find('.remote-resource').text()).toBe('tracker')
    expect(preview.find('.remote-resource svg').exists()).toBe(true)
  })

  it("shows the images of this computer's own files that the text names", async () => {
    open()
    await post({ type: 'init-markdown-editor', content: '![a](/home/me/a%20b.png) ![b](/srv/b.png) ![far](//cdn.example/x.png)' })
    const sources = wrapper!.find('[data-test="preview"]').findAll('img').map((image) => image.attributes('src'))
    expect(sources.map((source) => decodeURIComponent(source!))).toEqual([
      expect.stringContaining('/home/me/a b.png'),
      expect.stringContaining('/srv/b.png'),
    ])
    // Through the shell's file address, never as a bare path the page cannot load.
    expect(sources[1]).toContain(encodeURIComponent('/srv/b.png'))
  })

  it('marks its title bar as the shell drag region on Windows only', async () => {
    open()
    expect(wrapper!.find('header').attributes('data-shell-drag-region')).toBeUndefined()
  })

  it.each([
    ['<img src="http://x/a.png" alt="a">', `<span class="remote-resource">${imageIcon} a</span>`],
    ['<img srcset="https://x/a.png 2x">', `<span class="remote-resource">${imageIcon}</span>`],
    ['<img src="//x/a.png">', `<span class="remote-resource">${imageIcon}</span>`],
    ['<video poster="//x/p.png"></video>', '<video></video>'],
    ['<img src="blob:abc">', '<img src="blob:abc">'],
    ['<p>text</p>', '<p>text</p>'],
  ])('%s becomes %s', (html, expected) => {
    const parsed = document.createElement('template')
    parsed.innerHTML = expected
    expect(withoutRemoteResources(html)).toBe(parsed.innerHTML)
  })
})
