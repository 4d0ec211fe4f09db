import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { installFakeBridge } from '@/test/fakeBridge'
import { useDeviceStore, type Device } from '@/stores/devices'
import DashboardView from './DashboardView.vue'

// Mounting the dashboard with Element Plus is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 })

const Blank = defineComponent({ render: () => h('div') })
const stubs = { ShareDrawer: Blank, F2fDrawer: Blank, FavoritesView: Blank, PairingQrDialog: Blank, OwnDeviceDialog: Blank }
const device = (id: string, status: 'online' | 'offline'): Device => ({ id, name: `Device ${id}`, ip: `10.0.0.${id.length + 1}`, status, lastSeen: new Date(0) })

let bridge: RecordingBridge

async function mountDashboard(query: Record<string, string> = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes: ['/', '/chat', '/history', '/devices'].map((path) => ({ path, component: Blank })) })
  await router.push({ path: '/', query })
  const devices = useDeviceStore()
  await devices.started
  devices.boundDevices = [device('on', 'online'), device('off', 'offline')]
  const wrapper = mount(DashboardView, { global: { plugins: [router, ElementPlus], stubs }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

const pressCtrlV = (target: EventTarget = document.body) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, bubbles: true, cancelable: true }))
const pasteDialog = () => document.querySelector('.paste-confirm')

beforeEach(() => {
  bridge = useRecordingBridge()
  installFakeBridge()
  bridge.answer('get-wifi-info', { ssid: 'Home', speed: '866 Mbps' })
  bridge.answer('get-current-device', { name: 'This PC', ip: '10.0.0.1', ips: ['10.0.0.1'], port: 38888 })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('dashboard', () => {
  it("shows the chip syncing until the network is read, then online, offline when the browser goes offline, and disconnected without an address", async () => {
    let answerWifi: (value: unknown) => void = () => {}
    bridge.answer('get-wifi-info', () => new Promise((resolve) => (answerWifi = resolve)))
    const { wrapper } = await mountDashboard()
    const chip = () => wrapper.get('[data-test="status-chip"]').attributes('data-status')
    expect(chip()).toBe('syncing')
    answerWifi({ ssid: 'Home' })
    await flushPromises()
    expect(chip()).toBe('online')
    expect(wrapper.get('[data-test="own-name"]').text()).toBe('This PC')
    window.dispatchEvent(new Event('offline'))
    await flushPromises()
    expect(chip()).toBe('offline')
    bridge.answer('get-current-device', { name: 'This PC', ip: '0.0.0.0' })
    window.dispatchEvent(new Event('online'))
    await flushPromises()
    expect(chip()).toBe('syncing')
    answerWifi({ ssid: '未连接' })
    await flushPromises()
    expect(chip()).toBe('disconnected')
    bridge.answer('get-wifi-info', () => Promise.reject(new Error('no network service')))
    bridge.emit('network-changed', { ip: '' })
    await flushPromises()
    expect(chip()).toBe('offline')
    expect(wrapper.get('[data-test="network-text"]').text()).toBe('网络信息不可用')
    wrapper.unmount()
  })

  it('asks before sending copied files to the hovered device with Ctrl+V, and sends once agreed', async () => {
    bridge.answer('get-clipboard-files', { success: true, filePaths: ['/home/u/a.txt', '/home/u/b.pdf'] })
    const { wrapper } = await mountDashboard()
    await wrapper.get('[data-device-id="on"]').trigger('mouseenter')
    pressCtrlV()
    await flushPromises()
    expect(pasteDialog()?.textContent).toContain('发送文件')
    expect(pasteDialog()?.textContent).toContain('Device on')
    expect(bridge.calls('send-files')).toEqual([])
    ;(document.querySelector('.paste-confirm__send') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('send-files').map(([ip, , paths]) => [ip, paths])).toEqual([['10.0.0.3', ['/home/u/a.txt', '/home/u/b.pdf']]])
    wrapper.unmount()
  })

  it('leaves Ctrl+V to a focused text area and sends nothing', async () => {
    bridge.answer('get-clipboard-files', { success: true, filePaths: ['/home/u/a.txt'] })
    const { wrapper } = await mountDashboard()
    await wrapper.get('[data-device-id="on"]').trigger('mouseenter')
    const area = document.createElement('textarea')
    document.body.appendChild(area)
    pressCtrlV(area)
    await flushPromises()
    expect(bridge.calls('get-clipboard-files')).toEqual([])
    expect(pasteDialog()).toBeNull()
    wrapper.unmount()
  })

  it('warns instead of asking when the hovered device is offline', async () => {
    const { wrapper } = await mountDashboard()
    await wrapper.get('[data-device-id="off"]').trigger('mouseenter')
    pressCtrlV()
    await flushPromises()
    expect(bridge.calls('get-clipboard-files')).toEqual([])
    expect(document.body.textContent).toContain('目标设备不在线')
    wrapper.unmount()
  })

  it('opens nothing for an upload action with no pending files', async () => {
    const { wrapper } = await mountDashboard({ action: 'upload', t: '1' })
    expect(document.querySelector('.batch-send')).toBeNull()
    expect(bridge.calls('get-file-stat')).toEqual([])
    wrapper.unmount()
  })

  it("offers sending only for an online device's menu, and unbinds only once the user confirms", async () => {
    const { wrapper } = await mountDashboard()
    const actions = () => [...document.querySelectorAll('[data-test="device-menu"] [data-action]')].map((item) => item.getAttribute('data-action'))
    await wrapper.get('[data-device-id="off"]').trigger('contextmenu', { clientX: 20, clientY: 30 })
    await flushPromises()
    expect(actions()).toEqual(['details', 'chat', 'unbind'])
    await wrapper.get('[data-device-id="on"]').trigger('contextmenu', { clientX: 20, clientY: 30 })
    await flushPromises()
    expect(actions()).toEqual(['details', 'pick-files', 'chat', 'clipboard', 'unbind'])

    ;(document.querySelector('[data-action="unbind"]') as HTMLElement).click()
    await flushPromises()
    expect(document.querySelector('[data-test="device-menu"]')).toBeNull()
    expect(useDeviceStore().boundDevices.map((item) => item.id)).toEqual(['on', 'off'])
    const confirm = [...document.querySelectorAll('.el-button--danger')].find((button) => button.textContent?.includes('解绑')) as HTMLElement
    confirm.click()
    await vi.waitFor(() => expect(useDeviceStore().boundDevices.map((item) => item.id)).toEqual(['off']), { timeout: 5000 })
    expect(bridge.calls('delete-device-files')).toEqual([['on']])
    wrapper.unmount()
  })

  it.each([
    ['already open, though stored as hidden', true, 'false', true, false],
    ['stored as shown but closed', false, 'true', true, true],
    ['stored as hidden and closed', false, 'false', false, false],
  ])('the floating-widget switch with the widget %s is on: %s', async (_, isOpen, stored, on, opens) => {
    bridge.answer('is-float-widget-open', isOpen)
    bridge.storage.setItem('float-widget-visible', stored)
    bridge.storage.setItem('float_widget_position', JSON.stringify({ x: 40, y: 50 }))
    const { wrapper } = await mountDashboard()
    const widgetSwitch = wrapper.findAll('.dashboard__switch')[1]!.get('.el-switch')
    expect(widgetSwitch.classes().includes('is-checked')).toBe(on)
    expect(bridge.calls('open-float-widget')).toEqual(opens ? [[expect.objectContaining({ x: 40, y: 50, theme: expect.any(String) })]] : [])
    wrapper.unmount()
  })

  it('selects an online device on a click and a second click deselects it; an offline device is never selected', async () => {
    const { wrapper } = await mountDashboard()
    const click = async (id: string) => {
      const card = wrapper.get(`[data-device-id="${id}"]`)
      await card.trigger('pointerdown', { button: 0, clientX: 1, clientY: 1 })
      window.dispatchEvent(new Event('pointerup'))
      await new Promise((resolve) => setTimeout(resolve, 260))
      await flushPromises()
    }
    const popover = () => wrapper.find('[data-test="radar-popover"]').exists()
    await click('off')
    expect(popover()).toBe(false)
    await click('on')
    expect(popover()).toBe(true)
    await click('on')
    expect(popover()).toBe(false)
    wrapper.unmount()
  })
})
