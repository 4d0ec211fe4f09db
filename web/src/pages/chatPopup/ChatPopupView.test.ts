import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { createPinia } from 'pinia'
import { isProxy } from 'vue'
import ChatArea from '@/components/chat/ChatArea.vue'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import ChatPopupView from './ChatPopupView.vue'

let bridge: RecordingBridge

async function startPopup() {
  const view = mount(ChatPopupView, { global: { plugins: [ElementPlus, createPinia()] }, attachTo: document.body })
  window.dispatchEvent(
    new MessageEvent('message', {
      source: window,
      origin: window.location.origin,
      data: {
        type: 'init-chat-popup',
        deviceId: 'd1',
        deviceName: 'Desk',
        deviceStatus: 'online',
        theme: 'dark',
        messages: [{ id: 'a', type: 'text', content: 'first', direction: 'receive', timestamp: 1000 }],
      },
    }),
  )
  await flushPromises()
  return view
}

describe('chat pop-up', { timeout: 30_000 }, () => {
  beforeEach(() => {
    bridge = useRecordingBridge()
    bridge.windowLabel = 'chatPopup_d1'
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('shows the start message and follows its device through the sync events', async () => {
    const view = await startPopup()
    expect(document.title).toBe('Desk - 聊天')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    bridge.emit('chat-popup-new-message-sync', { deviceId: 'd1', message: { id: 'b', type: 'text', content: 'second', direction: 'send', timestamp: 2000, autoDestruct: true, autoDestructAt: Date.now() + 9000 } })
    bridge.emit('chat-popup-new-message-sync', { deviceId: 'd2', message: { id: 'c', type: 'text', content: 'other', timestamp: 3000 } })
    await flushPromises()
    expect(view.findAll('[data-msg-id]').map((row) => row.attributes('data-msg-id'))).toEqual(['a', 'b'])
    expect(view.find('[data-msg-id="b"] .chat-msg__countdown').text()).toBe('0:09')
    // The history reaches the chat area as plain objects, not as a reactive proxy per message.
    expect((view.findComponent(ChatArea).props('messages') as unknown[]).some((item) => isProxy(item))).toBe(false)
    bridge.emit('chat-popup-delete-message-sync', { deviceId: 'd1', messageId: 'b' })
    await flushPromises()
    expect(view.findAll('[data-msg-id]')).toHaveLength(1)
    view.unmount()
  })

  it('hands a typed text with its self-destruct choice to the main window', async () => {
    const view = await startPopup()
    await view.find('.chat-panel__burn-switch').trigger('click')
    const input = view.find('textarea')
    await input.setValue('hello')
    await input.trigger('keydown', { key: 'Enter' })
    expect(bridge.sends('chat-popup-send')).toEqual([[{ deviceId: 'd1', text: 'hello', autoDestruct: true, autoDestructSeconds: 10 }]])
    bridge.emit('chat-popup-status-update', { deviceId: 'd1', status: 'offline' })
    await flushPromises()
    expect(view.find('textarea').attributes('placeholder')).toContain('阅后即焚')
    expect(view.find('.chat-panel__send').attributes('disabled')).toBeDefined()
    view.unmount()
  })

  it('drags the window from anywhere on its title bar but its pin button', async () => {
    const view = await startPopup()
    const drags = () => bridge.sends('window-drag').length
    await view.find('.chat-popup__name').trigger('mousedown', { button: 0 })
    expect(drags()).toBe(1)
    await view.find('.chat-popup__titlebar').trigger('mousedown', { button: 2 })
    await view.find('.chat-popup__pin').trigger('mousedown', { button: 0 })
    expect(drags()).toBe(1)
    await view.find('.chat-popup__titlebar').trigger('mousedown', { button: 0 })
    expect(drags()).toBe(2)
    view.unmount()
  })

  it.each([
    ['delete', '删除', { success: true }, undefined],
    ['recall', '撤回', { success: true }, undefined],
    ['delete', '删除', () => Promise.reject('DELETE_NOT_ALLOWED'), '文件未能删除：a.pdf'],
  ])('a %s with the file box checked deletes the file here before its record, once, and tells the main window (%j)', async (choice, button, answer, warning) => {
    const view = await startPopup()
    bridge.answer('delete-file', answer)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.emit('chat-popup-new-message-sync', {
      deviceId: 'd1',
      message: { id: 'f', type: 'file', content: 'a.pdf', filePath: '/home/u/Pictures/a.pdf', direction: 'send', transferStatus: 'completed', timestamp: 2000 },
    })
    await flushPromises()
    await view.find('[data-msg-id="f"]').trigger('contextmenu')
    document.querySelector<HTMLElement>(`.chat-menu__item[data-choice="${choice}"]`)!.click()
    await flushPromises()
    const box = document.querySelector<HTMLInputElement>('.app-confirm__checkbox input')!
    if (!box.checked) box.click()
    await flushPromises()
    ;[...document.querySelectorAll<HTMLElement>('.app-dialog-actions button')].find((item) => item.textContent?.includes(button))!.click()
    await vi.waitFor(() => expect(bridge.sends('chat-popup-delete-message-sync')).toEqual([[{ deviceId: 'd1', messageId: 'f', deleteFile: false }]]), { timeout: 5000 })
    expect(bridge.invoked.map(([channel]) => channel).filter((channel) => channel === 'delete-file' || channel === 'db:chat:deleteMessage')).toEqual(['delete-file', 'db:chat:deleteMessage'])
    expect(bridge.calls('delete-file')).toEqual([['/home/u/Pictures/a.pdf', { forcePermanent: false }]])
    expect(view.find('[data-msg-id="f"]').exists()).toBe(false)
    if (warning) await vi.waitFor(() => expect(document.querySelector('.el-message--warning')?.textContent).toContain(warning))
    else expect(document.querySelector('.el-message--warning')).toBeNull()
    view.unmount()
  })
})
