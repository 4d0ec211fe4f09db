import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { installFakeBridge } from '@/test/fakeBridge'
import { tooltipOf } from '@/test/tooltip'
import { useDeviceStore, type Device } from '@/stores/devices'
import { language } from '@/i18n/useLanguage'
import DashboardView from './DashboardView.vue'
import { setPendingShareFiles, setPendingUploadFiles } from '../../handOver'

// Mounting the dashboard with Element Plus is slow on a busy machine.

const Blank = defineComponent({ render: () => h('div') })
const stubs = { ShareDrawer: Blank, F2fDrawer: Blank, FavoritesView: Blank, PairingQrDialog: Blank, OwnDeviceDialog: Blank }
const device = (id: string, status: 'online' | 'offline'): Device => ({ id, name: `Device ${id}`, ip: `10.0.0.${id.length + 1}`, status, lastSeen: new Date(0) })

let bridge: RecordingBridge

// `real` names the stubbed parts mounted for real.
async function mountDashboard(query: Record<string, string> = {}, real: Array<keyof typeof stubs> = []) {
  const router = createRouter({ history: createMemoryHistory(), routes: ['/', '/chat', '/history', '/devices'].map((path) => ({ path, component: Blank })) })
  await router.push({ path: '/', query })
  const devices = useDeviceStore()
  await devices.started
  devices.boundDevices = [device('on', 'online'), device('off', 'offline')]
  const used = Object.fromEntries(Object.entries(stubs).filter(([name]) => !real.includes(name as keyof typeof stubs)))
  const wrapper = mount(DashboardView, { global: { plugins: [router, ElementPlus], stubs: used }, attachTo: document.body })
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
  vi.useRealTimers()
  language.currentLanguage.value = 'zh-CN'
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('dashboard', () => {
  it('shows the chip online while this computer has a LAN address, else disconnected', async () => {
    const { wrapper } = await mountDashboard()
    const chip = () => wrapper.get('[data-test="status-chip"]').attributes('data-status')
    expect(chip()).toBe('online')
    expect(wrapper.get('[data-test="own-name"]').text()).toBe('This PC')
    expect(wrapper.get('[data-test="network-text"]').text()).toBe('Home (866 Mbps)')
    window.dispatchEvent(new Event('offline'))
    await flushPromises()
    expect(chip()).toBe('disconnected')
    expect(wrapper.get('[data-test="network-text"]').text()).toBe('未连接WiFi')
    window.dispatchEvent(new Event('online'))
    await flushPromises()
    expect(chip()).toBe('online')
    bridge.answer('get-wifi-info', () => Promise.reject(new Error('no network service')))
    bridge.emit('network-changed', { ip: '' })
    await flushPromises()
    expect(chip()).toBe('disconnected')
    expect(wrapper.get('[data-test="network-text"]').text()).toBe('网络信息不可用')
    wrapper.unmount()
  })

  it('names the network in the new language as soon as the language changes', async () => {
    bridge.answer('get-wifi-info', { ssid: '以太网' })
    const { wrapper } = await mountDashboard()
    expect(wrapper.get('[data-test="network-text"]').text()).toBe('以太网')
    language.currentLanguage.value = 'en'
    await flushPromises()
    expect(wrapper.get('[data-test="network-text"]').text()).toBe('Ethernet')
    expect(bridge.calls('get-wifi-info')).toHaveLength(1)
    wrapper.unmount()
  })

  it('shows the pairing code with this computer\'s address the first time the QR dialog opens', async () => {
    bridge.answer('get-current-device', { name: 'This PC', ip: '192.168.1.20', ips: ['192.168.1.20'], port: 38888 })
    const { wrapper } = await mountDashboard({}, ['PairingQrDialog'])
    await wrapper.get('[data-test="open-qr"]').trigger('click')
    await vi.waitFor(() => expect(document.querySelector('[data-test="pairing-qr"]')).not.toBeNull(), { timeout: 15_000 })
    await flushPromises()
    expect(document.querySelector('[data-test="pairing-qr"]')!.textContent).not.toContain('未连接到局域网')
    expect(document.body.textContent).toContain('192.168.1.20 : 38888')
    wrapper.unmount()
  })

  it('names the action bar buttons in the page tooltips', async () => {
    const { wrapper } = await mountDashboard()
    const buttons = ['open-share', 'open-favorites', 'open-f2f', 'open-qr'].map((test) => wrapper.get(`[data-test="${test}"]`))
    expect(buttons.map((button) => button.attributes('title'))).toEqual([undefined, undefined, undefined, undefined])
    const tips: Array<string | null> = []
    for (const button of buttons) tips.push(await tooltipOf(button))
    expect(tips).toEqual(['通过链接分享', '我的收藏', '面对面快传', '显示配对二维码'])
    wrapper.unmount()
  })

  it('switches the face-to-face mode off at start, before the drawer was ever opened', async () => {
    const { wrapper } = await mountDashboard({}, ['F2fDrawer'])
    await vi.waitFor(() => expect(bridge.calls('set-f2f-active')).toEqual([[false]]), { timeout: 15_000 })
    wrapper.unmount()
  })

  it('attaches the share drawer to the page body', async () => {
    bridge.answer('get-share-links', { success: true, shares: [] })
    const { wrapper } = await mountDashboard({}, ['ShareDrawer'])
    await wrapper.get('[data-test="open-share"]').trigger('click')
    await vi.waitFor(() => expect(document.querySelector('[data-testid="share-drawer"]')).not.toBeNull(), { timeout: 15_000 })
    expect(wrapper.element.querySelector('[data-testid="share-drawer"]')).toBeNull()
    wrapper.unmount()
  })

  it('shares the files handed over at start, though the share drawer loads after the first paint', async () => {
    bridge.answer('get-share-links', { success: true, shares: [] })
    bridge.answer('create-share-link', { success: true, url: 'http://10.0.0.1:38888/s/abc' })
    setPendingShareFiles(['/home/u/report.pdf'])
    const { wrapper } = await mountDashboard({ action: 'share', t: '3' }, ['ShareDrawer'])
    await vi.waitFor(() => expect(bridge.calls('create-share-link').map((call) => call[0])).toEqual(['/home/u/report.pdf']), { timeout: 15_000 })
    expect(document.querySelector('[data-testid="share-drawer"]')).not.toBeNull()
    wrapper.unmount()
  })

  it('says so when the device details window cannot be opened', async () => {
    bridge.answer('open-device-details', () => Promise.reject(new Error('no window')))
    const { wrapper } = await mountDashboard()
    await wrapper.get('[data-device-id="on"]').trigger('contextmenu', { clientX: 20, clientY: 30 })
    await flushPromises()
    ;(document.querySelector('[data-action="details"]') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-device-details')).toHaveLength(1)
    expect(document.body.textContent).toContain('操作失败')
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

  it('with no device under the mouse, sends a paste to the device the user clicked, and to none once a click elsewhere let it go', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    bridge.answer('get-clipboard-files', { success: true, filePaths: ['/home/u/a.txt'] })
    const { wrapper } = await mountDashboard()
    const click = async () => {
      await wrapper.get('[data-device-id="on"]').trigger('pointerdown', { button: 0, clientX: 10, clientY: 10 })
      window.dispatchEvent(new Event('pointerup'))
      vi.advanceTimersByTime(300)
      await flushPromises()
    }
    await click()
    pressCtrlV()
    await flushPromises()
    expect(pasteDialog()?.textContent).toContain('Device on')
    ;(document.querySelector('.paste-confirm__send') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('send-files')).toHaveLength(1)

    // The click on the dialog's button was outside the radar: nothing is selected any more.
    pressCtrlV()
    await flushPromises()
    expect(bridge.calls('get-clipboard-files')).toHaveLength(1)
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

  it('says so when an image of the batch-send dialog cannot be previewed', async () => {
    bridge.answer('get-file-stat', { size: 10, isFile: true })
    bridge.answer('open-image-preview', () => Promise.reject(new Error('no window')))
    setPendingUploadFiles(['/home/u/photo.png'])
    const { wrapper } = await mountDashboard({ action: 'upload', t: '2' })
    await vi.waitFor(() => expect(document.querySelector('.batch__thumb')).not.toBeNull(), { timeout: 15_000 })
    ;(document.querySelector('.batch__thumb') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-image-preview')).toHaveLength(1)
    expect(document.body.textContent).toContain('打开文件失败')
    const remove = document.querySelector('.batch__remove') as HTMLElement
    expect(remove.querySelector('.ms-icon svg')).not.toBeNull()
    expect(remove.textContent?.trim()).toBe('')
    remove.click()
    await flushPromises()
    expect(document.querySelector('[data-test="batch-file"]')).toBeNull()
    expect(document.body.textContent).toContain('暂无待发送文件')
    wrapper.unmount()
  })

  it('opens the batch-send dialog with the files chosen from a click on the centre, and logs a failed choice', async () => {
    bridge.answer('get-file-stat', { size: 10, isFile: true })
    bridge.answer('select-files', { canceled: false, filePaths: ['/home/u/a.txt'] })
    const { wrapper } = await mountDashboard({})
    ;(document.querySelector('[data-test="radar-centre"]') as HTMLElement).click()
    await vi.waitFor(() => expect(document.querySelectorAll('[data-test="batch-file"]')).toHaveLength(1), { timeout: 15_000 })
    wrapper.unmount()
    document.body.innerHTML = ''

    bridge.answer('select-files', () => Promise.reject(new Error('no dialog')))
    const second = await mountDashboard({})
    ;(document.querySelector('[data-test="radar-centre"]') as HTMLElement).click()
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith('[Dashboard] Select files error:', expect.any(Error))
    expect(document.querySelector('[data-test="batch-send"]')).toBeNull()
    second.wrapper.unmount()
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
    // A single click counts once the double-click wait has passed.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const click = async (id: string) => {
      const card = wrapper.get(`[data-device-id="${id}"]`)
      await card.trigger('pointerdown', { button: 0, clientX: 1, clientY: 1 })
      window.dispatchEvent(new Event('pointerup'))
      vi.advanceTimersByTime(220)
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
