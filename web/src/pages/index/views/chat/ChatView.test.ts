import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { createMemoryHistory, createRouter } from 'vue-router'
import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useChatStore } from '@/stores/chat'
import { useDeviceStore } from '@/stores/devices'
import ChatView from './ChatView.vue'

let bridge: RecordingBridge
const device = (id: string, name: string, status: string, boundAt: number) => ({ id, name, status, ip: `10.0.0.${boundAt}`, port: 38888, lastSeen: new Date(), boundAt: new Date(boundAt), model: 'Latitude 7440' })

async function mountView(path: string) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/chat', component: ChatView }] })
  await router.push(path)
  const view = mount({ template: '<router-view />' }, { global: { plugins: [ElementPlus, router, getActivePinia()!] }, attachTo: document.body })
  await flushPromises()
  return { view, router }
}

describe('chat view', { timeout: 30_000 }, () => {
  beforeEach(async () => {
    bridge = useRecordingBridge()
    vi.spyOn(console, 'log').mockImplementation(() => {})
    bridge.answer('db:devices:getAll', [device('d1', 'Alpha', 'online', 1), device('d2', 'Beta', 'offline', 2)])
    bridge.answer('db:kv:get', (key: unknown) => (key === 'chat-pinned-devices' ? '["d1"]' : null))
    bridge.answer('send-chat-message', { success: true })
    bridge.answer('check-device-heartbeat', (ip: unknown) => ip === '10.0.0.1')
    await useDeviceStore().started
    await useChatStore().started
  })
  afterEach(() => {
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('selects the routed device, lists pinned devices first and shows other devices’ drafts', async () => {
    useChatStore().setDraft('d2', 'unsent words')
    const { view } = await mountView('/chat?deviceId=d2')
    expect(view.findAll('.chat-view__row').map((row) => row.attributes('data-device-id'))).toEqual(['d1', 'd2'])
    expect(view.find('.chat-view__row.is-selected').attributes('data-device-id')).toBe('d2')
    expect(bridge.storage.getItem('chat-last-device')).toBe('d2')
    expect(bridge.sends('clear-device-notifications')).toContainEqual(['d2'])
    await view.find('[data-device-id="d1"]').trigger('click')
    expect(view.find('[data-device-id="d2"] .chat-view__preview').text()).toContain('unsent words')
    view.unmount()
  })

  it('opens a pop-up just after start with the whole history, once the rest of it is read', async () => {
    const stored = (id: string, timestamp: number) => ({ id, type: 'text', content: id, deviceId: 'd1', direction: 'receive', timestamp })
    let readRest: (value: unknown) => void = () => {}
    const rest = new Promise((resolve) => (readRest = resolve))
    bridge.answer('db:chat:getAll', (newest?: number) => (newest ? { d1: [stored('new', 3000)] } : rest))
    setActivePinia(createPinia())
    await useDeviceStore().started
    const chat = useChatStore()
    const { view } = await mountView('/chat?deviceId=d1')
    expect(chat.getMessages('d1').map((item) => item.id)).toEqual(['new'])
    await view.find('.chat-view__row[data-device-id="d1"]').trigger('dblclick')
    await flushPromises()
    expect(bridge.calls('open-chat-popup')).toEqual([])
    readRest({ d1: [stored('old', 1000), stored('older', 2000), stored('new', 3000)] })
    await chat.started
    await flushPromises()
    const popups = bridge.calls('open-chat-popup').map((args) => (args[0] as { messages: { id: string }[] }).messages.map((item) => item.id))
    expect(popups).toEqual([['old', 'older', 'new']])
    view.unmount()
  })

  it('carries out a pop-up’s text for an online device only, with its self-destruct choice', async () => {
    const { view } = await mountView('/chat?deviceId=d1')
    bridge.emit('chat-popup-send', { deviceId: 'd2', text: 'to offline' })
    bridge.emit('chat-popup-send', { deviceId: 'd1', text: 'burn', autoDestruct: true, autoDestructSeconds: 10 })
    await flushPromises()
    const sent = bridge.calls('send-chat-message').map((args) => (args[0] as { message: { content: string; autoDestructSeconds?: number } }).message)
    expect(sent).toMatchObject([{ content: 'burn', autoDestructSeconds: 10 }])
    expect(view.find('.chat-msg__countdown').text()).toBe('0:10')
    view.unmount()
  })

  it('keeps a search window in step with every change of the list, and opens it with the device model', async () => {
    const { view } = await mountView('/chat?deviceId=d1')
    const settled = () => new Promise((resolve) => setTimeout(resolve))
    bridge.emit('chat-popup-send', { deviceId: 'd1', text: 'before any search' })
    await flushPromises()
    await settled()
    expect(bridge.sends('chat-search-update-messages').at(-1)?.[0]).toMatchObject({ deviceId: 'd1', messages: [{ content: 'before any search', type: 'text', direction: 'send' }] })
    await view.find('.chat-view__more').trigger('click')
    await flushPromises()
    document.querySelector<HTMLElement>('.chat-view__entry')?.click()
    expect(bridge.calls('open-chat-search')[0]?.[0]).toMatchObject({ deviceId: 'd1', deviceModel: 'Latitude 7440' })
    bridge.emit('chat-popup-send', { deviceId: 'd1', text: 'while searching' })
    await flushPromises()
    await settled()
    expect(bridge.sends('chat-search-update-messages').at(-1)?.[0]).toMatchObject({
      deviceId: 'd1',
      messages: [{ content: 'before any search' }, { content: 'while searching' }],
    })
    view.unmount()
  })

  it.each([
    ['checked', true, { success: true }, [['/home/u/Documents/Ombrelin/report.pdf', { forcePermanent: false }]], undefined],
    ['unchecked', false, { success: true }, [], undefined],
    ['checked but refused', true, () => Promise.reject('DELETE_NOT_ALLOWED'), [['/home/u/Documents/Ombrelin/report.pdf', { forcePermanent: false }]], '文件未能删除：report.pdf'],
  ])('deleting a sent file with the box %s asks the native side to delete it before its record, and says when it stays', async (_box, checkIt, answer, deletes, warning) => {
    bridge.answer('delete-file', answer)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { view } = await mountView('/chat?deviceId=d1')
    useChatStore().addMessage({
      id: 'f1', type: 'file', content: 'report.pdf', filePath: '/home/u/Documents/Ombrelin/report.pdf', deviceId: 'd1', deviceName: 'Alpha',
      direction: 'send', timestamp: new Date(), transferStatus: 'completed',
    })
    await flushPromises()
    await view.find('[data-msg-id="f1"]').trigger('contextmenu')
    document.querySelector<HTMLElement>('.chat-menu__item[data-choice="delete"]')!.click()
    await flushPromises()
    expect(document.querySelector('.app-confirm__checkbox')?.textContent).toBe('同时删除本地文件')
    if (checkIt) document.querySelector<HTMLInputElement>('.app-confirm__checkbox input')!.click()
    await flushPromises()
    ;[...document.querySelectorAll<HTMLElement>('.app-dialog-actions button')].find((item) => item.textContent?.includes('删除'))!.click()
    // (An earlier test's self-destructing message may be deleted meanwhile on a slow machine: only f1 counts.)
    const steps = () =>
      bridge.invoked.filter(([channel, args]) => channel === 'delete-file' || (channel === 'db:chat:deleteMessage' && args[0] === 'f1')).map(([channel]) => channel)
    await vi.waitFor(() => expect(steps()).toContain('db:chat:deleteMessage'), { timeout: 10_000 })
    expect(steps()).toEqual([...deletes.map(() => 'delete-file'), 'db:chat:deleteMessage'])
    expect(useChatStore().getMessages('d1')).toEqual([])
    expect(bridge.calls('delete-file')).toEqual(deletes)
    if (warning) expect(document.querySelector('.el-message--warning')?.textContent).toContain(warning)
    else expect(document.querySelector('.el-message--warning')).toBeNull()
    view.unmount()
  })

  it('while kept alive under another route, acts on no other route’s device query', async () => {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/chat', component: ChatView },
        { path: '/', component: { template: '<div class="dashboard" />' } },
      ],
    })
    await router.push('/chat?deviceId=d1')
    const view = mount(
      { template: '<router-view v-slot="{ Component }"><keep-alive><component :is="Component" /></keep-alive></router-view>' },
      { global: { plugins: [ElementPlus, router, getActivePinia()!] }, attachTo: document.body },
    )
    await flushPromises()
    expect(useChatStore().activeDeviceId).toBe('d1')
    await router.push('/?action=select-device&deviceId=d2')
    await flushPromises()
    expect(document.querySelector('.dashboard')).not.toBeNull()
    expect(useChatStore().activeDeviceId).toBe('d1')
    expect(bridge.sends('clear-device-notifications')).not.toContainEqual(['d2'])
    await router.push('/chat?deviceId=d2')
    await flushPromises()
    expect(useChatStore().activeDeviceId).toBe('d2')
    expect(view.find('.chat-view__row.is-selected').attributes('data-device-id')).toBe('d2')
    view.unmount()
  })

  it('marks a device whose last sent message failed with the warning and the sent mark before its preview', async () => {
    useChatStore().addMessage({ id: 'x1', type: 'text', content: 'did not go', deviceId: 'd2', direction: 'send', timestamp: new Date(), sendStatus: 'failed' })
    const { view } = await mountView('/chat?deviceId=d1')
    const preview = view.find('[data-device-id="d2"] .chat-view__preview')
    expect(preview.find('.chat-view__failed').exists()).toBe(true)
    expect(preview.find('.chat-view__direction').exists()).toBe(true)
    expect(preview.text()).toContain('did not go')
    view.unmount()
  })

  it('moves the selection to the first bound device when the selected one is unbound', async () => {
    const { view } = await mountView('/chat?deviceId=d2')
    useDeviceStore().unbindDevice('d2')
    await flushPromises()
    expect(view.find('.chat-view__row.is-selected').attributes('data-device-id')).toBe('d1')
    expect(useChatStore().activeDeviceId).toBe('d1')
    view.unmount()
  })

  it.each([
    [35, 4],
    [36, 0],
  ])("a device's unread badge dragged %i px leaves %i unread, and a click on it selects nothing", async (distance, left) => {
    const chat = useChatStore()
    chat.unreadCounts = { d1: 1, d2: 4 }
    const { view } = await mountView('/chat?deviceId=d1')
    const badge = view.get('[data-device-id="d2"] .dismiss-badge')
    expect(badge.text()).toBe('4')
    expect(badge.attributes('aria-label')).toBe('拖动清除该设备未读角标')
    await badge.trigger('click')
    expect(view.find('.chat-view__row.is-selected').attributes('data-device-id')).toBe('d1')
    await badge.trigger('pointerdown', { clientX: 0, clientY: 0, pointerId: 1 })
    await badge.trigger('pointermove', { clientX: 0, clientY: distance, pointerId: 1 })
    await badge.trigger('pointerup', { clientX: 0, clientY: distance, pointerId: 1 })
    expect(chat.getUnreadCount('d2')).toBe(left)
    expect(view.find('[data-device-id="d2"] .dismiss-badge').exists()).toBe(left > 0)
    view.unmount()
  })
})
