import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { installFakeBridge } from '@/test/fakeBridge'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { handleFirewallConnectionFailure } from '@/stores/firewallHelp'
import { useChatStore, useDeviceStore, useTransferStore } from '@/stores'
import type { Device } from '@/stores/devices'
import { takePendingShareFiles, takePendingUploadFiles } from './handOver'
import App from './App.vue'

// The maker's site, as a build configures it (none by default).
const site = vi.hoisted(() => ({ address: '' }))
vi.mock('@/utils/makerSite', async (original) => ({
  ...(await original<typeof import('@/utils/makerSite')>()),
  get makerWebsite() {
    return site.address
  },
}))

// Mounting the whole window with Element Plus is slow on a busy machine.

const Blank = defineComponent({ render: () => h('div') })

async function mountApp(
  answers: Record<string, (...args: unknown[]) => unknown> = {},
  storedSettings?: object,
  prepare: (bridge: RecordingBridge) => void = () => {},
) {
  const bridge = useRecordingBridge()
  if (storedSettings) bridge.storage.setItem('app-settings', JSON.stringify(storedSettings))
  prepare(bridge)
  const fake = installFakeBridge(answers)
  const router = createRouter({ history: createMemoryHistory(), routes: ['/', '/chat', '/history', '/devices', '/settings'].map((path) => ({ path, component: Blank })) })
  await router.push('/')
  const wrapper = mount(App, { global: { plugins: [router, ElementPlus] }, attachTo: document.body })
  await flushPromises()
  return { ...fake, wrapper, router, bridge }
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(window, 'matchMedia').mockImplementation(() => ({ matches: false, addEventListener: () => {} }) as unknown as MediaQueryList)
})
afterEach(() => {
  site.address = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('main window root', () => {
  it('shows its window first, then pushes the settings and says it is ready', async () => {
    const { invoked, sent, wrapper } = await mountApp()
    const channels = invoked.map(([channel]) => channel)
    expect(channels.indexOf('window-show')).toBeGreaterThanOrEqual(0)
    expect(channels.indexOf('window-show')).toBeLessThan(channels.indexOf('check-port-occupied'))
    expect(channels).toContain('set-storage-path')
    expect(sent.map(([channel]) => channel)).toContain('renderer-ready')
    wrapper.unmount()
  })

  it('sends what is copied on this computer to the online bound device once it has started', async () => {
    let stores: RecordingBridge | undefined
    const { wrapper } = await mountApp({}, undefined, (bridge) => {
      stores = bridge
      bridge.answer('db:kv:get', (key: unknown) => (String(key).endsWith('-migrated') ? '1' : null))
      bridge.answer('db:devices:getAll', [{ id: 'd1', name: 'Laptop B', ip: '10.0.0.3', port: 38888 }])
      bridge.answer('check-device-heartbeat', true)
      bridge.answer('send-text-to-device', { success: true })
    })
    await vi.waitFor(() => expect(useDeviceStore().boundDevices[0]?.status).toBe('online'))
    stores!.emit('clipboard-changed', { type: 'text', text: 'copied on A' })
    await vi.waitFor(() => expect(stores!.calls('send-text-to-device')).toEqual([['10.0.0.3', 38888, 'copied on A', 'd1']]))
    wrapper.unmount()
  })

  it('goes where a tray event says, stamping the query', async () => {
    const { emit, router, wrapper } = await mountApp()
    emit('tray-open-chat', 'device-b')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/chat')
    expect(router.currentRoute.value.query.deviceId).toBe('device-b')
    expect(router.currentRoute.value.query.t).toMatch(/^\d+$/)
    wrapper.unmount()
  })

  it('quits from the port-in-use screen through confirm-quit', async () => {
    const { sent, wrapper } = await mountApp({ 'check-port-occupied': () => true })
    await wrapper.get('[data-test="port-in-use"] button').trigger('click')
    expect(sent).toContainEqual(['confirm-quit', []])
    expect(sent.map(([channel]) => channel)).not.toContain('exit-app')
    wrapper.unmount()
  })

  // Files given on the command line: the dialog names them and hands them to the dashboard.
  it('hands files from the command line to the share drawer, and says so when the single file cannot be opened', async () => {
    const { emit, invoked, router, wrapper } = await mountApp({
      'open-path': () => Promise.reject(new Error('no application for it')),
    })
    const dialog = () => document.querySelector<HTMLElement>('.hand-over')
    const button = (text: string) => [...(dialog()?.querySelectorAll<HTMLButtonElement>('button') ?? [])].find((entry) => entry.textContent?.trim() === text)
    emit('on-external-file-share', ['/home/u/a.txt', '/home/u/b.txt'])
    await flushPromises()
    expect(dialog()?.textContent).toContain('2 个文件')
    expect(dialog()?.textContent).toContain('暂无在线设备')
    expect(button('发送到设备')?.disabled).toBe(true)
    button('创建分享链接')!.click()
    await flushPromises()
    expect(router.currentRoute.value.query.action).toBe('share')
    expect(takePendingShareFiles()).toEqual(['/home/u/a.txt', '/home/u/b.txt'])
    expect(takePendingUploadFiles()).toEqual([])

    emit('on-external-file-share', ['/home/u/report.pdf'])
    await flushPromises()
    await vi.waitFor(() => expect(button('report.pdf')).toBeDefined())
    button('report.pdf')!.click()
    await flushPromises()
    expect(invoked).toContainEqual(['open-path', ['/home/u/report.pdf']])
    await vi.waitFor(() => expect(document.querySelector('.el-message')?.textContent).toContain('打开文件失败'))
    wrapper.unmount()
  })

  it('cancelling the hand-over dialog hands nothing on and forgets the files', async () => {
    const { emit, router, wrapper } = await mountApp()
    const dialog = () => document.querySelector<HTMLElement>('.hand-over')
    const button = (text: string) => [...(dialog()?.querySelectorAll<HTMLButtonElement>('button') ?? [])].find((entry) => entry.textContent?.trim() === text)
    const before = router.currentRoute.value.fullPath
    emit('on-external-file-share', ['/home/u/a.txt', '/home/u/b.txt'])
    await flushPromises()
    expect(dialog()?.textContent).toContain('2 个文件')
    button('取消')!.click()
    await flushPromises()
    await vi.waitFor(() => expect(dialog() === null || dialog()!.closest('.el-overlay')?.getAttribute('style')?.includes('display: none')).toBe(true))
    expect(router.currentRoute.value.fullPath).toBe(before)
    expect(takePendingShareFiles()).toEqual([])
    expect(takePendingUploadFiles()).toEqual([])
    expect(dialog()?.textContent ?? '').not.toContain('2 个文件')
    wrapper.unmount()
  })

  it('shows a pairing request and answers it on the request\'s channel', async () => {
    const { emit, sent, wrapper } = await mountApp()
    emit('pair-request-received', { requestId: 'pair-7', device: { id: 'b', name: 'Laptop B', ip: '10.0.0.3', platform: 'linux' } })
    await flushPromises()
    expect(document.querySelector('[data-test="pairing-device-name"]')?.textContent).toBe('Laptop B')
    ;(document.querySelector('[data-test="pairing-accept"]') as HTMLElement).click()
    expect(sent).toContainEqual(['pair-response-pair-7', [{ accepted: true, blacklist: false }]])
    wrapper.unmount()
  })

  it('shows a newer pairing request first, keeping the displaced one\'s name on its dialog while it gives way', async () => {
    const { emit, wrapper } = await mountApp()
    const name = () => document.querySelector('[data-test="pairing-device-name"]')?.textContent
    emit('pair-request-received', { requestId: 'pair-a', device: { id: 'a', name: 'Laptop A', ip: '10.0.0.4', platform: 'linux' } })
    await flushPromises()
    expect(name()).toBe('Laptop A')
    emit('pair-request-received', { requestId: 'pair-b', device: { id: 'b', name: 'Laptop B', ip: '10.0.0.3', platform: 'linux' } })
    await flushPromises()
    expect(name()).toBe('Laptop A')
    await vi.waitFor(() => expect(name()).toBe('Laptop B'), { timeout: 5000 })
    wrapper.unmount()
  })

  // A request from the address of a bound device with another id: declined at once, and the user may
  // unbind the device there before, clearing what it left here.
  it('declines a pairing request from a bound device\'s address and unbinds that device with its data when the user agrees', async () => {
    const { emit, sent, wrapper, bridge } = await mountApp({}, undefined, (stores) => {
      stores.answer('db:kv:get', (key: unknown) => (String(key).endsWith('-migrated') ? '1' : null))
      stores.answer('db:devices:getAll', [{ id: 'old', name: 'Old Laptop', ip: '10.0.0.3', port: 38888 }])
    })
    await vi.waitFor(() => expect(useDeviceStore().boundDevices.map((device) => device.id)).toEqual(['old']))
    emit('pair-request-received', { requestId: 'pair-9', device: { id: 'new', name: 'New Laptop', ip: '10.0.0.3' } })
    await flushPromises()
    expect(sent).toContainEqual(['pair-response-pair-9', [{ accepted: false, blacklist: false }]])
    expect(document.querySelector('[data-test="pairing-device-name"]')).toBeNull()
    const confirmation = await vi.waitFor(() => {
      const shown = [...document.querySelectorAll<HTMLElement>('.app-dialog')].find((dialog) => dialog.textContent?.includes('设备绑定冲突'))
      if (!shown) throw new Error('no confirmation yet')
      return shown
    })
    expect(confirmation.textContent).toContain('检测到相同 IP 的新设备「New Laptop」尝试与您配对，但其设备 ID 与已绑定设备「Old Laptop」冲突。是否立即解绑原设备？')
    expect(confirmation.querySelector<HTMLInputElement>('input[type="checkbox"]')?.checked).toBe(true)
    const buttons = [...confirmation.querySelectorAll<HTMLButtonElement>('.app-dialog-actions button')]
    expect(buttons.map((button) => button.textContent?.trim())).toEqual(['我知道了', '解绑原设备'])
    buttons[1]!.click()
    await vi.waitFor(() => expect(bridge.calls('db:devices:delete')).toEqual([['old']]))
    expect(useDeviceStore().boundDevices).toEqual([])
    await vi.waitFor(() => expect(bridge.calls('db:chat:clearDevice')).toEqual([['old']]))
    expect(bridge.calls('delete-device-files')).toEqual([['old']])
    await vi.waitFor(() => expect(document.querySelector('.el-message')?.textContent).toContain('原设备已解绑，请对端重新发起配对'))
    wrapper.unmount()
  })

  it('shows the newest download request with the count still waiting, and answers it through the native side', async () => {
    const { emit, invoked, wrapper } = await mountApp({ 'resolve-share-approval': () => true })
    const dialog = () => document.querySelector<HTMLElement>('[data-test="share-approval"]')
    const edge = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91'
    emit('share-download-request', { requestId: 'r1', shareId: 's', fileName: 'first.zip', requesterIp: '10.0.0.9', userAgent: edge })
    await flushPromises()
    expect(dialog()?.textContent).toContain('first.zip')
    expect(dialog()?.textContent).toContain('Windows 10/11 · Edge 120')
    expect(dialog()?.textContent).toContain('5:00 后自动拒绝')
    emit('share-download-request', { requestId: 'r2', shareId: 's', fileName: 'second.zip' })
    await vi.waitFor(() => expect(dialog()?.textContent).toContain('second.zip'), { timeout: 5000 })
    expect(dialog()?.textContent).toContain('未知 IP')
    expect(dialog()?.textContent).toContain('还有 1 个请求待审核')
    const allow = [...document.querySelectorAll<HTMLButtonElement>('.app-dialog-actions button')].find((button) => button.textContent?.trim() === '允许')
    allow!.click()
    await flushPromises()
    expect(invoked).toContainEqual(['resolve-share-approval', [{ requestId: 'r2', approved: true }]])
    wrapper.unmount()
  })

  it('asks once on Ctrl+Q pressed twice, and quits when the user confirms', async () => {
    const { sent, wrapper } = await mountApp()
    const quitDialogs = () => [...document.querySelectorAll<HTMLElement>('.app-dialog')].filter((dialog) => dialog.textContent?.includes('退出确认'))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'q', ctrlKey: true, cancelable: true }))
    const second = new KeyboardEvent('keydown', { key: 'q', ctrlKey: true, cancelable: true })
    window.dispatchEvent(second)
    expect(second.defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(quitDialogs()).toHaveLength(1))
    expect(quitDialogs()[0]!.textContent).toContain('退出后将无法接收其他设备的传输。')
    const confirm = [...quitDialogs()[0]!.querySelectorAll<HTMLButtonElement>('.app-dialog-actions button')].find((button) => button.textContent?.trim() === '退出')
    confirm!.click()
    await vi.waitFor(() => expect(sent).toContainEqual(['confirm-quit', []]))
    wrapper.unmount()
  })

  // Focus runs the silent check only with automatic updates on and a day after the last one.
  it.each([
    ['on, a day after the last check', true, 86_400_000, 1],
    ['on, less than a day after', true, 86_399_000, 0],
    ['off, a day after', false, 86_400_000, 0],
  ])('checks for updates on focus with automatic updates %s', async (_case, autoUpdate, since, checks) => {
    const { sent, wrapper, bridge } = await mountApp({}, { deviceName: 'pc', autoUpdate })
    const silentChecks = () => sent.filter(([channel, args]) => channel === 'check-for-updates' && JSON.stringify(args) === '[{"isSilent":true}]')
    const before = silentChecks().length
    const last = Date.now() - since
    bridge.storage.setItem('last-update-check-time', String(last))
    window.dispatchEvent(new Event('focus'))
    window.dispatchEvent(new Event('focus'))
    expect(silentChecks().length - before).toBe(checks)
    wrapper.unmount()
  })

  it.each([
    ['/chat', '拖动清除消息未读角标', '99+', () => (useChatStore().unreadCounts = { a: 100, b: 20 }), () => useChatStore().totalUnread],
    ['/history', '拖动清除传输历史角标', '3', () => (useTransferStore().newTransferCount = 3), () => useTransferStore().newTransferCount],
  ])('the %s badge is dragged away to clear its count, and a click on it goes nowhere', async (path, label, shown, fill, count) => {
    const { wrapper, router } = await mountApp()
    fill()
    await flushPromises()
    const badge = () => wrapper.find(`[data-nav="${path}"] .dismiss-badge`)
    expect(badge().text()).toBe(shown)
    expect(badge().attributes('aria-label')).toBe(label)
    await badge().trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/')
    await badge().trigger('pointerdown', { clientX: 0, clientY: 0, pointerId: 1 })
    await badge().trigger('pointermove', { clientX: 40, clientY: 0, pointerId: 1 })
    await badge().trigger('pointerup', { clientX: 40, clientY: 0, pointerId: 1 })
    await flushPromises()
    expect(count()).toBe(0)
    expect(badge().exists()).toBe(false)
    wrapper.unmount()
  })

  it('keeps the firewall help out of the way until a request to another device fails on the network', async () => {
    const { wrapper } = await mountApp()
    const shownOverlays = () => [...document.querySelectorAll<HTMLElement>('.el-overlay')].filter((overlay) => overlay.style.display !== 'none')
    expect(document.querySelector('[data-testid="firewall-help"]')).toBeNull()
    expect(shownOverlays()).toEqual([])
    await handleFirewallConnectionFailure(new Error('connect ECONNREFUSED 10.0.0.3:38888'), '配对', true)
    await flushPromises()
    expect(document.querySelector('[data-testid="firewall-help-warning"]')?.textContent).toContain('发起【配对】失败')
    expect(shownOverlays()).toHaveLength(1)
    ;(document.querySelector('[data-testid="firewall-help-close"]') as HTMLElement).click()
    await vi.waitFor(() => expect(shownOverlays()).toEqual([]))
    wrapper.unmount()
  })

  it('names each link of the side navigation in a tooltip on its right, the devices link with how many are online', async () => {
    const { wrapper } = await mountApp()
    const online = (id: string) => ({ id, name: id, status: 'online' }) as Device
    useDeviceStore().boundDevices = [online('a'), online('b'), { id: 'c', name: 'c', status: 'offline' } as Device]
    await flushPromises()
    const link = wrapper.get('[data-nav="/devices"]')
    expect(link.attributes('title')).toBeUndefined()
    await link.trigger('mouseenter')
    const tip = await vi.waitFor(() => {
      const shown = [...document.querySelectorAll<HTMLElement>('.app-tooltip-popper')].find((popper) => popper.style.display !== 'none')
      if (!shown) throw new Error('no tooltip yet')
      return shown
    })
    expect(tip.textContent).toBe('设备 · 2个在线')
    expect(tip.dataset.popperPlacement).toBe('right')
    wrapper.unmount()
  })

  it('offers feedback only when the build names the maker\'s site, and then opens its feedback page', async () => {
    const menuEntries = async () => {
      const { wrapper, sent } = await mountApp()
      // The menu's card is made on its first opening, not with the window.
      expect(document.querySelector('.side-menu')).toBeNull()
      await wrapper.get('[data-nav="menu"]').trigger('click')
      const entries = await vi.waitFor(() => {
        const made = [...document.querySelectorAll<HTMLButtonElement>('.side-menu button')]
        if (made.length === 0) throw new Error('no menu yet')
        return made
      })
      return { wrapper, sent, entries, texts: entries.map((entry) => entry.textContent?.trim()) }
    }
    const without = await menuEntries()
    expect(without.texts).toEqual(['设置', '检查更新'])
    without.wrapper.unmount()
    document.body.innerHTML = ''

    site.address = 'https://maker.example'
    const withSite = await menuEntries()
    expect(withSite.texts).toEqual(['设置', '意见反馈', '检查更新'])
    withSite.entries[1]!.click()
    expect(withSite.sent).toContainEqual(['open-external', ['https://maker.example/feedback']])
    withSite.wrapper.unmount()
  })

  it('opens its menu from the menu button, closes it with the button and opens it again', async () => {
    const { wrapper } = await mountApp()
    const menuShown = () => [...document.querySelectorAll<HTMLElement>('.side-menu')].some((menu) => menu.closest<HTMLElement>('.el-popper')?.style.display !== 'none')
    const button = wrapper.get('[data-nav="menu"]')
    for (const shown of [true, false, true]) {
      await button.trigger('click')
      await vi.waitFor(() => expect(menuShown()).toBe(shown))
    }
    wrapper.unmount()
  })

  it('remembers "不再提示" from the shortcut prompt in the settings', async () => {
    const { wrapper, bridge } = await mountApp({ 'check-desktop-shortcut': () => false }, { deviceName: 'pc' })
    await vi.waitFor(() => expect(document.querySelector('.app-dialog-actions')).not.toBeNull(), { timeout: 5000 })
    const never = [...document.querySelectorAll<HTMLInputElement>('input[type="radio"]')][1]!
    never.click()
    await flushPromises()
    ;(document.querySelector('.app-dialog-actions button') as HTMLElement).click()
    await flushPromises()
    expect(JSON.parse(bridge.storage.getItem('app-settings') ?? '{}')).toEqual({ deviceName: 'pc', skipShortcutPrompt: true })
    wrapper.unmount()
  })
})
