import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import App from './App.vue'
import WidgetDeviceCard from './WidgetDeviceCard.vue'
import { installFakeBridge } from '@/test/fakeBridge'

const emitted = vi.hoisted(() => [] as Array<[string, unknown]>)
vi.mock('@/shell', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/shell')>()),
  shell: () => ({
    emit: async (event: string, payload: unknown) => {
      emitted.push([event, payload])
    },
  }),
}))

let wrapper: VueWrapper | undefined
beforeEach(() => {
  vi.useFakeTimers()
  emitted.length = 0
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

const records = [
  { id: 'own', name: 'Me', ip: '10.0.0.1', status: 'online' },
  { id: 'a', name: 'Alpha', ip: '10.0.0.2', status: 'online' },
  { id: 'b', name: 'Beta', ip: '10.0.0.3', status: 'offline' },
]

async function open(answers: Record<string, (...args: unknown[]) => unknown> = {}) {
  const bridge = installFakeBridge({
    'get-current-device': () => ({ ip: '10.0.0.1' }),
    'db:devices:getAll': () => records,
    ...answers,
  })
  window.api = { getPathForFile: (file: { name?: string }) => `/drops/${file.name}` } as never
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  return bridge
}

const sizesAsked = (bridge: { invoked: Array<[string, unknown[]]> }) =>
  bridge.invoked.filter(([channel]) => channel === 'float-widget-set-size').map(([, args]) => args.slice(0, 2))

function dragEvent(type: string, names: string[], at?: { clientX: number; clientY: number }) {
  const files = names.map((name) => new File(['x'], name))
  const event = new Event(type, { bubbles: true, cancelable: true }) as DragEvent
  Object.defineProperty(event, 'dataTransfer', { value: { files, types: ['Files'] } })
  if (at) for (const [key, value] of Object.entries(at)) Object.defineProperty(event, key, { value })
  return event
}

function dropOn(element: Element, names: string[]) {
  element.dispatchEvent(dragEvent('drop', names))
}

// A click on the orb, as the user opens the panel.
async function expandByClick() {
  await wrapper!.find('[data-test="orb"]').trigger('pointerdown', { button: 0, screenX: 5, screenY: 5 })
  window.dispatchEvent(new Event('pointerup'))
  await flushPromises()
}

describe('the float widget page', () => {
  it('starts as the 80 px orb on top, opens into the panel on a click and collapses 180 ms after asked', async () => {
    const bridge = await open()
    expect(bridge.invoked.find(([channel]) => channel === 'window-set-always-on-top')?.[1]).toEqual([true])
    expect(wrapper!.find('[data-test="orb"] .count').text()).toBe('1')
    await wrapper!.find('[data-test="orb"]').trigger('pointerdown', { button: 0, screenX: 5, screenY: 5 })
    window.dispatchEvent(new Event('pointerup'))
    await flushPromises()
    expect(wrapper!.find('[data-test="panel"]').exists()).toBe(true)
    expect(wrapper!.findAll('[data-device]').map((card) => card.attributes('data-device'))).toEqual(['a', 'b'])
    expect(wrapper!.find('[data-test="collapse"] .ms-icon svg').exists()).toBe(true)
    await wrapper!.find('[data-test="collapse"]').trigger('click')
    vi.advanceTimersByTime(179)
    await flushPromises()
    expect(wrapper!.find('[data-test="panel"]').exists()).toBe(true)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(wrapper!.find('[data-test="orb"]').exists()).toBe(true)
    expect(sizesAsked(bridge)).toEqual([
      [80, 80],
      [320, 247],
      [80, 80],
    ])
  })

  it('a press that moves more than 2 px drags the window instead of opening it', async () => {
    const bridge = await open()
    await wrapper!.find('[data-test="orb"]').trigger('pointerdown', { button: 0, screenX: 5, screenY: 5 })
    window.dispatchEvent(new PointerEvent('pointermove', { screenX: 9, screenY: 5 }))
    window.dispatchEvent(new Event('pointerup'))
    await flushPromises()
    expect(bridge.sent).toEqual([['window-drag', []]])
    expect(wrapper!.find('[data-test="orb"]').exists()).toBe(true)
  })

  it('files dropped on a card go to the main window; progress and the result show on the card, which clears 1900 ms later', async () => {
    const bridge = await open()
    await expandByClick()
    dropOn(wrapper!.find('[data-device="a"]').element, ['one.txt', 'two.png'])
    await flushPromises()
    const [event, request] = emitted[0] as [string, { requestId: string; deviceId: string; kind: string; filePaths: string[] }]
    expect(event).toBe('float-widget:send')
    expect(request).toMatchObject({ deviceId: 'a', kind: 'files', filePaths: ['/drops/one.txt', '/drops/two.png'] })
    const line = () => wrapper!.find('[data-device="a"] [data-test="line"]').text()
    bridge.emit('float-widget:send-progress', { requestId: 'stale', deviceId: 'a', progress: 80 })
    bridge.emit('float-widget:send-progress', { requestId: request.requestId, deviceId: 'a', progress: 40, transferIds: ['t1'] })
    await flushPromises()
    expect(line()).toBe('发送中 · 40%')
    expect(wrapper!.find('[data-device="b"]').attributes('aria-disabled')).toBe('true')
    bridge.emit('float-widget:send-result', { requestId: request.requestId, deviceId: 'a', ok: true, cancelled: false })
    await flushPromises()
    expect(line()).toBe('已发送')
    vi.advanceTimersByTime(1900)
    await flushPromises()
    expect(line()).toBe('在线')
  })

  it('files dropped outside the cards stay pending; a click on an online card sends them', async () => {
    await open()
    await expandByClick()
    dropOn(wrapper!.find('[data-test="panel"]').element, ['a.txt', 'b.txt'])
    await flushPromises()
    expect(wrapper!.find('[data-test="title"]').text()).toBe('已选择 2 个文件')
    await wrapper!.find('[data-device="a"]').trigger('click')
    await flushPromises()
    expect(emitted[0]?.[1]).toMatchObject({ deviceId: 'a', filePaths: ['/drops/a.txt', '/drops/b.txt'] })
  })

  it('files dropped on an offline card stay pending and the drag ends; nothing is sent', async () => {
    await open()
    window.dispatchEvent(dragEvent('dragover', ['a.txt'], { clientX: 0, clientY: 0 }))
    await flushPromises()
    expect(wrapper!.find('[data-test="title"]').text()).toBe('拖拽发送文件')
    dropOn(wrapper!.find('[data-device="b"]').element, ['a.txt', 'b.txt'])
    await flushPromises()
    expect(emitted).toEqual([])
    expect(wrapper!.find('[data-test="title"]').text()).toBe('已选择 2 个文件')
    expect(wrapper!.find('[data-device="a"] [data-test="line"]').text()).toBe('点击发送 2 个文件')
    // Opened by the user's drop now, so it stays open with the files.
    vi.advanceTimersByTime(5000)
    await flushPromises()
    expect(wrapper!.find('[data-test="panel"]').exists()).toBe(true)
    await wrapper!.find('[data-device="a"]').trigger('click')
    await flushPromises()
    expect(emitted[0]?.[1]).toMatchObject({ deviceId: 'a', filePaths: ['/drops/a.txt', '/drops/b.txt'] })
  })

  it('files dropped on a card while a send runs stay pending, and that send\'s success keeps them', async () => {
    const bridge = await open()
    await expandByClick()
    dropOn(wrapper!.find('[data-device="a"]').element, ['first.txt'])
    await flushPromises()
    const request = emitted[0]![1] as { requestId: string }
    dropOn(wrapper!.find('[data-device="a"]').element, ['later.txt'])
    await flushPromises()
    expect(emitted).toHaveLength(1)
    expect(wrapper!.find('[data-test="title"]').text()).toBe('已选择 1 个文件')
    expect(wrapper!.find('[data-test="choose"]').attributes('disabled')).toBeDefined()
    bridge.emit('float-widget:send-result', { requestId: request.requestId, deviceId: 'a', ok: true, cancelled: false })
    vi.advanceTimersByTime(1900)
    await flushPromises()
    expect(wrapper!.find('[data-test="title"]').text()).toBe('已选择 1 个文件')
    await wrapper!.find('[data-device="a"]').trigger('click')
    await flushPromises()
    expect(emitted[1]?.[1]).toMatchObject({ deviceId: 'a', filePaths: ['/drops/later.txt'] })
  })

  it('a drop straight on a card of a widget opened by the drag sends, and the widget collapses 1900 ms after the success', async () => {
    const bridge = await open()
    window.dispatchEvent(dragEvent('dragover', ['a.txt'], { clientX: 0, clientY: 0 }))
    await flushPromises()
    dropOn(wrapper!.find('[data-device="a"]').element, ['a.txt'])
    await flushPromises()
    const request = emitted[0]![1] as { requestId: string }
    bridge.emit('float-widget:send-result', { requestId: request.requestId, deviceId: 'a', ok: true, cancelled: false })
    vi.advanceTimersByTime(1899)
    await flushPromises()
    expect(wrapper!.find('[data-test="panel"]').exists()).toBe(true)
    vi.advanceTimersByTime(1 + 180)
    await flushPromises()
    expect(wrapper!.find('[data-test="orb"]').exists()).toBe(true)
  })

  it('a drop on a card ends its hover: the paste hint goes until the pointer comes back', async () => {
    await open()
    await expandByClick()
    const card = wrapper!.find('[data-device="a"]')
    await card.trigger('pointerenter')
    expect(wrapper!.find('.paste-hint').exists()).toBe(true)
    dropOn(card.element, [])
    await flushPromises()
    expect(wrapper!.find('.paste-hint').exists()).toBe(false)
    expect(emitted).toEqual([])
  })

  it('Ctrl+V over a hovered online card opens the clipboard sheet, but not while a text field has the focus', async () => {
    await open({ 'get-clipboard-content': () => 'hello there' })
    await expandByClick()
    await wrapper!.find('[data-device="a"]').trigger('pointerenter')
    const field = document.createElement('input')
    document.body.append(field)
    field.focus()
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, bubbles: true, cancelable: true }))
    await flushPromises()
    expect(wrapper!.find('[data-test="sheet"]').exists()).toBe(false)
    field.blur()
    field.remove()
    await wrapper!.find('[data-device="a"]').trigger('pointerenter')
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, bubbles: true, cancelable: true }))
    await flushPromises()
    expect(wrapper!.get('[data-test="sheet"]').text()).toContain('hello there')
  })

  it('closing emits the closed message and closes the window 170 ms later', async () => {
    const bridge = await open()
    window.dispatchEvent(new CustomEvent('float-widget-request-close'))
    await flushPromises()
    expect(emitted).toEqual([['float-widget:closed', undefined]])
    vi.advanceTimersByTime(169)
    expect(bridge.sent).toEqual([])
    vi.advanceTimersByTime(1)
    expect(bridge.sent).toEqual([['window-close', []]])
  })

  // The desktop's menu: the fake shell answers each pop-up with the choice given to it, and keeps
  // what was shown.
  function menuChoices(bridge: ReturnType<typeof installFakeBridge>) {
    return bridge.invoked
      .filter(([channel]) => channel === 'window-popup-menu')
      .map(([, args]) => (args[0] as { items: Array<{ label?: string; separator?: boolean }> }).items.map((item) => (item.separator ? '' : item.label)))
  }

  it('a right click on the orb pops up the desktop\'s menu at the pointer; its choices act, a dismissal does nothing', async () => {
    const choices: unknown[] = ['showMain', null, 'quit', 'expand']
    const bridge = await open({ 'window-popup-menu': () => choices.shift() })
    const rightClick = async () => {
      await wrapper!.find('[data-test="orb"]').trigger('contextmenu', { clientX: 30, clientY: 40 })
      await flushPromises()
    }
    await rightClick()
    expect(menuChoices(bridge)).toEqual([['展开', '', '显示主窗口', '关闭悬浮球', '退出Ombrelin']])
    expect(bridge.invoked.find(([channel]) => channel === 'window-popup-menu')?.[1]).toEqual([expect.objectContaining({ x: 30, y: 40 })])
    expect(bridge.invoked.some(([channel]) => channel === 'window-show-main')).toBe(true)
    expect(sizesAsked(bridge).at(-1)).toEqual([80, 80])

    await rightClick()
    expect(bridge.sent).toEqual([])
    await rightClick()
    expect(bridge.sent).toEqual([['confirm-quit', []]])
    await rightClick()
    expect(wrapper!.find('[data-test="panel"]').exists()).toBe(true)
    expect(sizesAsked(bridge).at(-1)).toEqual([320, 247])

    await wrapper!.find('[data-test="panel"]').trigger('contextmenu')
    await flushPromises()
    expect(menuChoices(bridge).at(-1)).toEqual(['收起', '', '显示主窗口', '关闭悬浮球', '退出Ombrelin'])
  })

  it('an offline card still pops up its menu on a right click, and its details open from it; a click on it sends nothing', async () => {
    const bridge = await open({ 'window-popup-menu': () => 'details' })
    await expandByClick()
    const offline = wrapper!.find('[data-device="b"]')
    await offline.trigger('click')
    await offline.trigger('contextmenu')
    await flushPromises()
    expect(menuChoices(bridge)).toEqual([['设备详情', '', '缩小悬浮窗', '关闭悬浮球']])
    expect(bridge.invoked.find(([channel]) => channel === 'open-device-details')?.[1]).toEqual([
      expect.objectContaining({ theme: 'light', device: expect.objectContaining({ id: 'b', status: 'offline' }) }),
    ])
    expect(emitted).toEqual([])
  })

  it('while one send runs the other online cards are disabled and their menus offer no sending; both come back after it', async () => {
    const withGamma = [...records, { id: 'c', name: 'Gamma', ip: '10.0.0.4', status: 'online' }]
    const bridge = await open({ 'db:devices:getAll': () => withGamma, 'window-popup-menu': () => null })
    await expandByClick()
    dropOn(wrapper!.find('[data-device="a"]').element, ['one.txt'])
    await flushPromises()
    const [, request] = emitted[0] as [string, { requestId: string }]
    bridge.emit('float-widget:send-progress', { requestId: request.requestId, deviceId: 'a', progress: 40, transferIds: ['t1'] })
    await flushPromises()
    const invokedBefore = bridge.invoked.length
    const other = wrapper!.find('[data-device="c"]')
    expect(other.attributes('aria-disabled')).toBe('true')
    await other.trigger('click')
    await flushPromises()
    expect(emitted).toHaveLength(1)
    expect(bridge.invoked.slice(invokedBefore)).toEqual([])
    const menuOf = async (id: string) => {
      await wrapper!.find(`[data-device="${id}"]`).trigger('contextmenu')
      await flushPromises()
      return menuChoices(bridge).at(-1)
    }
    expect(await menuOf('c')).toEqual(['设备详情', '', '缩小悬浮窗', '关闭悬浮球'])
    expect(await menuOf('a')).toEqual(['取消传输', '', '设备详情', '', '缩小悬浮窗', '关闭悬浮球'])

    bridge.emit('float-widget:send-result', { requestId: request.requestId, deviceId: 'a', ok: true, cancelled: false })
    vi.advanceTimersByTime(1900)
    await flushPromises()
    expect(other.attributes('aria-disabled')).toBe('false')
    expect(await menuOf('c')).toEqual(['选择文件发送', '从剪贴板发送', '', '设备详情', '', '缩小悬浮窗', '关闭悬浮球'])
  })

  it('files dragged or dropped outside the orb change nothing; over the orb they open the panel', async () => {
    await open()
    window.dispatchEvent(dragEvent('dragover', ['a.txt'], { clientX: 300, clientY: 300 }))
    window.dispatchEvent(dragEvent('drop', ['a.txt'], { clientX: 300, clientY: 300 }))
    await flushPromises()
    expect(wrapper!.find('[data-test="orb"]').exists()).toBe(true)
    window.dispatchEvent(dragEvent('dragover', ['a.txt'], { clientX: 0, clientY: 0 }))
    await flushPromises()
    expect(wrapper!.find('[data-test="panel"]').exists()).toBe(true)
  })

  it('follows a change of the root class or data-theme made without its event', async () => {
    await open()
    document.documentElement.dataset.theme = 'dark'
    await flushPromises()
    expect(wrapper!.find('.stage').classes()).toContain('dark')
    delete document.documentElement.dataset.theme
    await flushPromises()
    expect(wrapper!.find('.stage').classes()).not.toContain('dark')
  })

  it('the clipboard sheet shows the device icon and, without a thumbnail, a 32 px file-type icon', async () => {
    await open({ 'get-clipboard-content': () => 'hello there', 'window-popup-menu': () => 'clipboard' })
    await expandByClick()
    await wrapper!.find('[data-device="a"]').trigger('contextmenu')
    await flushPromises()
    const sheet = wrapper!.get('[data-test="sheet"]')
    expect(sheet.find('.sheet-device').exists()).toBe(true)
    expect(sheet.get('[data-test="sheet-type-icon"]').attributes('width')).toBe('32')
    expect(sheet.text()).toContain('hello there')
  })

  it('a card\'s result badge scales in when the send ends and out when its state clears', async () => {
    const device = { id: 'a', name: 'Alpha', ip: '10.0.0.2', status: 'online', type: 'desktop_windows', platform: 'Linux' }
    const card = mount(WidgetDeviceCard, {
      props: { device: device as never, dropTarget: false, keyboardTarget: false, busy: false, pendingCount: 0 },
      global: { stubs: { transition: false } },
    })
    await card.setProps({ send: { status: 'success', progress: 100, requestId: 'r', cancellable: false, transferIds: [] } })
    expect(card.get('[data-test="badge"]').classes()).toContain('badge-enter-active')
    await card.setProps({ send: undefined })
    expect(card.get('[data-test="badge"]').classes()).toContain('badge-leave-active')
    card.unmount()
  })
})
