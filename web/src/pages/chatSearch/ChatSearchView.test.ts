import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { deviceIconImage } from '@/utils/device'
import ChatSearchView from './ChatSearchView.vue'

let bridge: RecordingBridge
const at = (day: number, hour: number) => new Date(2026, 2, day, hour).getTime()

describe('chat search window', { timeout: 30_000 }, () => {
  beforeEach(() => {
    bridge = useRecordingBridge()
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('draws a received message with the icon of the device model it was opened with', async () => {
    const view = mount(ChatSearchView, { global: { plugins: [ElementPlus] }, attachTo: document.body })
    const start = { type: 'init-chat-search', deviceId: 'd1', deviceName: 'Mini', deviceType: 'desktop', devicePlatform: 'windows', deviceModel: 'Mac mini' }
    const message = { id: 'm1', type: 'text', content: 'hi', direction: 'receive', timestamp: at(2, 9) }
    window.dispatchEvent(new MessageEvent('message', { source: window, origin: window.location.origin, data: { ...start, messages: [message] } }))
    await flushPromises()
    expect(view.get('.chat-search__row img.device-icon').attributes('src')).toBe(deviceIconImage('desktop', 'windows', 'Mac mini', ''))
    expect(deviceIconImage('desktop', 'windows', 'Mac mini', '')).not.toBe(deviceIconImage('desktop', 'windows', '', ''))
    view.unmount()
  })

  it('filters, marks the search text and jumps to a message in the main window', async () => {
    const view = mount(ChatSearchView, { global: { plugins: [ElementPlus] }, attachTo: document.body })
    window.dispatchEvent(
      new MessageEvent('message', {
        source: window,
        origin: window.location.origin,
        data: {
          type: 'init-chat-search',
          deviceId: 'd1',
          deviceName: 'Desk',
          messages: [
            { id: 'm1', type: 'text', content: 'see a.b here', direction: 'send', timestamp: at(2, 9) },
            { id: 'm2', type: 'text', content: 'axb', direction: 'receive', timestamp: at(3, 9) },
          ],
        },
      }),
    )
    await flushPromises()
    expect(view.find('.chat-search__month').text()).toContain('2026年03月')
    await view.find('input').setValue('a.b')
    expect(view.findAll('.chat-search__row').map((row) => row.attributes('data-msg-id'))).toEqual(['m1'])
    expect(view.find('mark.kw').text()).toBe('a.b')

    bridge.emit('chat-search-update-messages', { deviceId: 'd1', messages: [{ id: 'm3', type: 'text', content: 'A.B again', direction: 'send', timestamp: at(4, 9) }] })
    await flushPromises()
    expect(view.findAll('.chat-search__row').map((row) => row.attributes('data-msg-id'))).toEqual(['m3'])

    await view.find('.chat-search__goto').trigger('click')
    expect(bridge.sent).toEqual([
      ['chat-search-goto', [{ deviceId: 'd1', msgId: 'm3' }]],
      ['window-close', []],
    ])
    view.unmount()
  })
})
