import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { installFakeBridge } from '@/test/fakeBridge'
import ChatArea from './ChatArea.vue'
import type { ChatMessage } from './chatMessage'
import { pasteData } from './pasteKind'

const text = (index: number): ChatMessage => ({
  id: `m${index}`,
  type: 'text',
  content: `message ${index}`,
  deviceId: 'd1',
  deviceName: 'Peer',
  direction: index % 2 ? 'send' : 'receive',
  timestamp: new Date(2026, 0, 1, 10, index),
  sendStatus: 'sent',
})

function mountArea(deviceId: string, messages: ChatMessage[] = []) {
  return mount(ChatArea, {
    props: { deviceId, deviceName: deviceId, deviceStatus: 'online', messages },
    global: { plugins: [ElementPlus] },
    attachTo: document.body,
  })
}

function dropFile(target: Element, path: string) {
  const file = new File(['x'], path.split('/').pop() ?? 'f')
  const event = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent
  Object.defineProperty(event, 'dataTransfer', { value: { files: [file], types: ['Files'] } })
  target.dispatchEvent(event)
}

// Mounting with Element Plus is slow on a busy machine.
describe('ChatArea', { timeout: 30_000 }, () => {
  beforeEach(() => {
    installFakeBridge({ 'get-file-stat': () => ({ size: 1 }) })
    window.api = { getPathForFile: (file) => `/drop/${(file as unknown as File).name}` }
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('draws the newest 30 messages with their separators', async () => {
    const area = mountArea('d1', Array.from({ length: 65 }, (_, index) => text(index)))
    await flushPromises()
    const drawn = area.findAll('[data-msg-id]').map((row) => row.attributes('data-msg-id'))
    expect(drawn).toHaveLength(30)
    expect(drawn[0]).toBe('m35')
    expect(area.findAll('.chat-panel__separator')).toHaveLength(1)
    expect(area.text()).toContain('↑ 滚动加载更多')
    area.unmount()
  })

  it('scrolling up draws older pages until the oldest message, leaving the rows drawn before in place', async () => {
    const area = mountArea('d1', Array.from({ length: 100 }, (_, index) => text(index)))
    await flushPromises()
    const newest = area.find('[data-msg-id="m99"]').element
    const list = area.find('.chat-panel__list')
    for (let page = 0; page < 10 && area.find('.chat-panel__more').exists(); page++) {
      list.element.scrollTop = 0
      await list.trigger('scroll')
      await flushPromises()
    }
    const drawn = area.findAll('[data-msg-id]').map((row) => row.attributes('data-msg-id'))
    expect(drawn).toEqual(Array.from({ length: 100 }, (_, index) => `m${index}`))
    expect(area.find('.chat-panel__more').exists()).toBe(false)
    expect(area.find('[data-msg-id="m99"]').element).toBe(newest)
    area.unmount()
  })

  it('older history read in while the list sits at its top goes on drawing older pages without another scroll', async () => {
    const all = Array.from({ length: 100 }, (_, index) => text(index))
    const area = mountArea('d1', all.slice(40))
    await flushPromises()
    const list = area.find('.chat-panel__list')
    list.element.scrollTop = 0
    await list.trigger('scroll')
    await flushPromises()
    expect(area.find('.chat-panel__more').exists()).toBe(false)
    await area.setProps({ messages: all })
    await flushPromises()
    expect(area.find('[data-msg-id]').attributes('data-msg-id')).toBe('m10')
    expect(area.find('.chat-panel__more').exists()).toBe(true)
    area.unmount()
  })

  it('older history read in above leaves the list where it is; a new message brings it down', async () => {
    const frames = new Map<number, FrameRequestCallback>()
    let nextFrame = 1
    let now = 0
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => (frames.set(nextFrame, callback), nextFrame++))
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
    vi.spyOn(performance, 'now').mockImplementation(() => now)
    const runFrames = async () => {
      await flushPromises()
      for (let round = 0; round < 5 && frames.size > 0; round++) {
        const pending = [...frames.values()]
        frames.clear()
        for (const callback of pending) callback(now)
      }
    }
    try {
      const all = Array.from({ length: 100 }, (_, index) => text(index))
      const area = mountArea('d1', all.slice(40))
      const box = area.find('.chat-panel__list').element as HTMLElement
      let top = 0
      Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 400 })
      Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => 2000 })
      Object.defineProperty(box, 'scrollTop', { configurable: true, get: () => top, set: (value: number) => (top = Math.max(0, Math.min(value, 1600))) })
      await runFrames()
      expect(top).toBe(1600)
      now += 1000
      await runFrames()
      top = 700 // the user scrolled up a little
      await area.setProps({ messages: all })
      await runFrames()
      expect(top).toBe(700)
      await area.setProps({ messages: [...all, text(100)] })
      await runFrames()
      expect(top).toBe(1600)
      area.unmount()
    } finally {
      vi.unstubAllGlobals()
      vi.restoreAllMocks()
    }
  })

  it('asks about a drop only in the area it was dropped on', async () => {
    const first = mountArea('d1')
    const second = mountArea('d2')
    dropFile(second.find('[data-chat-panel]').element, '/home/u/photo.png')
    await flushPromises()
    expect(document.querySelectorAll('.paste-confirm')).toHaveLength(1)
    expect(document.querySelector('.paste-confirm__target')?.textContent).toContain('d2')
    document.querySelector<HTMLButtonElement>('.paste-confirm__send')?.click()
    await flushPromises()
    expect(second.emitted('send-files')).toEqual([[['/drop/photo.png']]])
    expect(first.emitted('send-files')).toBeUndefined()
    first.unmount()
    second.unmount()
  })

  it('raises a drop as the window event "chat-panel-drop-files" with its paths', async () => {
    const seen: unknown[] = []
    const listener = (event: Event) => seen.push((event as CustomEvent).detail)
    window.addEventListener('chat-panel-drop-files', listener)
    const area = mountArea('d1')
    dropFile(area.find('[data-chat-panel]').element, '/home/u/notes.txt')
    await flushPromises()
    window.removeEventListener('chat-panel-drop-files', listener)
    expect(seen).toEqual([['/drop/notes.txt']])
    expect(document.querySelector('.paste-confirm')?.textContent).toContain('notes.txt')
    area.unmount()
  })

  it('keeps following the bottom through its own scrolls while late images grow the list', async () => {
    const frames = new Map<number, FrameRequestCallback>()
    let nextFrame = 1
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => (frames.set(nextFrame, callback), nextFrame++))
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
    const runFrame = () => {
      const pending = [...frames.entries()]
      frames.clear()
      for (const [, callback] of pending) callback(performance.now())
    }
    try {
      const area = mountArea('d1', Array.from({ length: 65 }, (_, index) => text(index)))
      const box = area.find('.chat-panel__list').element as HTMLElement
      let height = 2000
      let top = 0
      Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 400 })
      Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => height })
      Object.defineProperty(box, 'scrollTop', {
        configurable: true,
        get: () => top,
        set: (value: number) => {
          const next = Math.max(0, Math.min(value, height - 400))
          if (next === top) return
          top = next
          box.dispatchEvent(new Event('scroll'))
        },
      })
      await flushPromises()
      runFrame()
      await flushPromises()
      expect(top).toBe(1600)
      height = 2600 // an image above the bottom finished loading
      runFrame()
      await flushPromises()
      expect(top).toBe(2200)
      area.unmount()
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('fills link cards and missing-file marks for the older page drawn by scrolling up', async () => {
    const { invoked } = installFakeBridge({
      'get-file-stat': (path) => (path === '/gone/old.pdf' ? null : { size: 1 }),
      'fetch-link-meta': (url) => ({ url, title: 'An old page' }),
    })
    const messages = Array.from({ length: 65 }, (_, index) => text(index))
    messages[5] = { ...text(5), content: 'https://old-page.example/a' }
    messages[6] = { ...text(6), type: 'file', content: 'old.pdf', filePath: '/gone/old.pdf', transferStatus: 'completed' }
    const area = mountArea('d1', messages)
    await flushPromises()
    expect(area.find('[data-msg-id="m5"]').exists()).toBe(false)
    area.find('.chat-panel__list').element.dispatchEvent(new Event('scroll'))
    await vi.waitFor(async () => {
      await flushPromises()
      expect(area.find('[data-msg-id="m5"] .chat-link-card__title').text()).toBe('An old page')
    }, { timeout: 10_000 })
    expect(area.find('[data-msg-id="m6"] .missing-file-placeholder').exists()).toBe(true)
    expect(invoked.filter(([channel]) => channel === 'get-file-stat').map(([, args]) => args[0])).toEqual(['/gone/old.pdf'])
    area.unmount()
  })

  it('sends on Enter with the self-destruct choice and keeps Shift+Enter as a line break', async () => {
    const area = mountArea('d1')
    const input = area.find('textarea')
    await input.setValue('hello')
    await input.trigger('keydown', { key: 'Enter', shiftKey: true })
    expect((input.element as HTMLTextAreaElement).value).toBe('hello\n')
    await area.find('.chat-panel__burn-switch').trigger('click')
    await area.findAll('.chat-panel__burn-choice')[1]!.trigger('click')
    await input.trigger('keydown', { key: 'Enter' })
    expect(area.emitted('send-text')).toEqual([['hello', true, 30]])
    expect((input.element as HTMLTextAreaElement).value).toBe('')
    area.unmount()
  })

  it('refuses to send to an offline device', async () => {
    const area = mount(ChatArea, {
      props: { deviceId: 'd1', deviceName: 'Desk', deviceStatus: 'offline', messages: [] },
      global: { plugins: [ElementPlus] },
    })
    const input = area.find('textarea')
    expect(input.attributes('placeholder')).toBe('Desk已离线')
    await input.setValue('hello')
    await input.trigger('keydown', { key: 'Enter' })
    expect(area.emitted('send-text')).toBeUndefined()
    area.unmount()
  })
})

// What a user sees of a hostile or tricky chat text: the text as typed, and links only for safe web
// addresses, carrying nothing but their class and address.
describe('chat text as drawn', { timeout: 30_000 }, () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it.each([
    ['<script>alert(1)</script>', []],
    ['<img src=x onerror=alert(1)>', []],
    ['&lt;b&gt; stays as typed', []],
    ['javascript:alert(1)', []],
    ['data:text/html,<script>alert(1)</script>', []],
    ['see https://example.org/a?b=1&c=2 now', ['https://example.org/a?b=1&c=2']],
    ['HTTPS://EXAMPLE.com shouts', ['https://example.com/']],
    ['http://a.b/"onmouseover="alert(1)\' x=\'', ['http://a.b/%22onmouseover=%22alert(1)\'']],
    ['https://x.y/<svg/onload=alert(1)>', ['https://x.y/%3Csvg/onload=alert(1)%3E']],
    ['two: http://a.example https://b.example/', ['http://a.example/', 'https://b.example/']],
  ])('%s', async (content, links) => {
    const { sent } = installFakeBridge({ 'get-file-stat': () => ({ size: 1 }) })
    const area = mountArea('d1', [{ ...text(1), content }])
    await flushPromises()
    const bubble = area.get('.chat-msg__text').element
    expect(bubble.textContent).toBe(content)
    const elements = [...bubble.querySelectorAll('*')]
    expect(elements.every((element) => element.tagName === 'A' && element.getAttributeNames().join() === 'class,data-url')).toBe(true)
    expect(elements.map((element) => element.getAttribute('data-url'))).toEqual(links)
    for (const element of elements) (element as HTMLElement).click()
    expect(sent.filter(([channel]) => channel === 'open-external').map(([, args]) => args[0])).toEqual(links)
    area.unmount()
  })
})

describe('paste confirmation kind', () => {
  const url = (path: string) => `file:${path}`
  it.each([
    [['/a/shot.PNG'], undefined, { type: 'image', imagePreview: 'file:/a/shot.PNG' }],
    [['/a/x.png', '/a/y.txt', '/a/z'], undefined, { type: 'files' }],
    [['/a/doc.pdf'], 'data:image/png;base64,AA', { type: 'image', imagePreview: 'data:image/png;base64,AA' }],
    [['C:\\a\\doc.pdf'], undefined, { type: 'files' }],
  ])('%o with preview %s', (paths, preview, expected) => {
    expect(pasteData(paths, preview, url)).toMatchObject(expected)
  })
})
