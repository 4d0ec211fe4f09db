import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { installFakeBridge } from '@/test/fakeBridge'
import { useTheme } from '@/stores/theme'
import { language } from '@/i18n/useLanguage'
import SettingsView from './SettingsView.vue'

// Mounting with Element Plus is slow on a busy machine.

const shown = vi.hoisted(() => ({ errors: [] as string[] }))
vi.mock('@/utils/tips', () => ({
  tips: { success: () => {}, error: (text: string) => shown.errors.push(text), info: () => {}, warning: () => {} },
}))

const Blank = defineComponent({ render: () => h('div') })
let bridge: RecordingBridge

beforeEach(() => {
  // The theme store reaches the native side through the window's bridge.
  installFakeBridge()
  bridge = useRecordingBridge()
  bridge.answer('get-current-device', { name: 'Desk', defaultName: 'Desk', type: 'laptop_windows', platform: 'Linux' })
  bridge.answer('get-app-version', { version: '1.2.0', buildDate: '20261201' })
  bridge.answer('get-auto-start', true)
  window.localStorage.clear()
  shown.errors.length = 0
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  language.setLanguage('zh-CN')
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function openSettings(tab = 'general') {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/settings', component: Blank }] })
  await router.push({ path: '/settings', query: { tab } })
  const wrapper = mount(SettingsView, { global: { plugins: [router, ElementPlus] }, attachTo: document.body })
  // The load's last read, then its short settle.
  await vi.waitFor(() => expect(bridge.calls('db:kv:get')).toContainEqual(['set-auto-update-device-ip']))
  await vi.waitFor(() => expect(wrapper.find('[data-loading="false"]').exists()).toBe(true))
  await flushPromises()
  return wrapper
}

// Element Plus puts a switch's attributes on its inner input; a user clicks the switch itself.
const clickSwitch = (testId: string) => (document.querySelector(`[data-testid="${testId}"]`)!.closest('.el-switch') as HTMLElement).click()
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((node) => node.textContent?.trim())

describe('settings page as a user sees it', () => {
  it('shows the banner permission, asks again at every focus and opens the system settings', async () => {
    let granted = true
    bridge.answer('check-notification-permission', () => granted)
    const wrapper = await openSettings('notification')
    expect(texts('.settings-group')).toEqual(['系统通知', '通知标记'])
    expect(wrapper.get('[data-testid="settings-permission-tag"]').text()).toBe('已开启')
    granted = false
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(wrapper.get('[data-testid="settings-permission-tag"]').text()).toBe('已关闭')
    await wrapper.get('[data-testid="settings-open-notifications"]').trigger('click')
    expect(bridge.calls('open-system-notifications-settings')).toEqual([[]])
  })

  it('shows every point of the encryption-off warning with its icon, and sends nothing on cancel', async () => {
    const wrapper = await openSettings('security')
    expect(wrapper.get('[data-testid="settings-key-paragraph"]').text()).toContain('此密钥仅保留在你的设备本地。')
    clickSwitch('settings-e2e')
    await flushPromises()
    const dialog = document.querySelector('[data-testid="settings-e2e-dialog"]')!
    expect(dialog.querySelectorAll('[data-testid="confirm-point"]')).toHaveLength(4)
    expect(dialog.querySelector('[data-testid="confirm-icon"] svg, [data-testid="confirm-icon"] .svg-icon')).not.toBeNull()
    ;(dialog.querySelector('[data-testid="confirm-cancel"]') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('set-e2e-enabled')).toEqual([])
  })

  it('shows the full factory-reset sentences with their bold parts', async () => {
    const wrapper = await openSettings('about')
    await wrapper.get('[data-testid="settings-reset"]').trigger('click')
    await flushPromises()
    const points = texts('[data-testid="settings-reset-dialog"] [data-testid="confirm-point"]')
    expect(points).toEqual(['所有绑定的外部设备将被解绑，设备密钥全部清除。', '此设备的 ID 将重新生成，与其他设备的配对全部失效。', '所有配置将恢复默认，运行后应用将自动重启。'])
    expect(texts('[data-testid="settings-reset-dialog"] strong')).toEqual(['所有绑定的外部设备', '此设备的 ID', '自动重启'])
  })

  it('shows the logo and the build date, and offers no link that opens nothing', async () => {
    const wrapper = await openSettings('about')
    expect(wrapper.find('[data-testid="settings-about-logo"]').exists()).toBe(true)
    expect(wrapper.get('[data-testid="settings-about-version"]').text()).toBe('版本 1.2.0 (Build 20261201)')
    expect(wrapper.find('[data-testid="settings-about-links"]').exists()).toBe(false)
  })

  it('tells a missing storage folder apart from another failure to open it', async () => {
    bridge.answer('open-path', () => Promise.reject(new Error('FILE_NOT_FOUND')))
    const wrapper = await openSettings('files')
    await wrapper.get('[data-testid="settings-storage-path"]').trigger('click')
    await flushPromises()
    bridge.answer('open-path', () => Promise.reject(new Error('EACCES')))
    await wrapper.get('[data-testid="settings-storage-path"]').trigger('click')
    await flushPromises()
    expect(shown.errors).toEqual(['存储文件夹不存在，请重新选择', '打开文件夹失败'])
  })

  it('keeps a failed network switch inside the page and puts an unknown interval on the default stop', async () => {
    bridge.answer('db:kv:get', (key: unknown) => (key === 'set-discovery-interval' ? '45' : null))
    bridge.answer('set-auto-discovery', () => Promise.reject(new Error('down')))
    const wrapper = await openSettings()
    await wrapper.get('[data-testid="settings-section-network"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="settings-interval"]').text()).toBe('45 秒')
    expect(wrapper.get('[data-testid="settings-interval-slider"]').attributes('data-stop')).toBe('1')
    clickSwitch('settings-auto-discovery')
    await flushPromises()
    expect(bridge.calls('set-auto-discovery').at(-1)).toEqual([false])
  })

  it('writes nothing over a network value it could not read, and loads the others', async () => {
    const storedValues: Record<string, string> = { 'set-auto-discovery': 'false', 'set-discovery-interval': '60', 'set-auto-update-device-ip': 'false' }
    bridge.answer('db:kv:get', (key: unknown) =>
      key === 'set-auto-discovery' ? Promise.reject(new Error('database is locked')) : (storedValues[key as string] ?? null),
    )
    const wrapper = await openSettings()
    await wrapper.get('[data-testid="settings-section-network"]').trigger('click')
    await flushPromises()
    expect(bridge.calls('set-auto-discovery')).toEqual([])
    expect(bridge.calls('set-discovery-interval')).toEqual([['60']])
    expect(bridge.calls('set-auto-update-device-ip')).toEqual([[false]])
    expect(wrapper.get('[data-testid="settings-interval"]').text()).toBe('1 分钟')
  })

  it('opens the general section for a tab of network, as for any unknown tab', async () => {
    const wrapper = await openSettings('network')
    expect(wrapper.get('.settings-page__heading').text()).toBe('常规选项')
    expect(wrapper.get('[data-testid="settings-section-general"]').classes()).toContain('is-active')
  })

  it('ignores the user\'s changes while the page loads, and takes them once it has loaded', async () => {
    let finishLoad: (on: boolean) => void = () => {}
    bridge.answer('get-auto-start', () => new Promise((resolve) => (finishLoad = resolve)))
    bridge.answer('select-directory', { canceled: false, filePaths: ['/data/in'] })
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/settings', component: Blank }] })
    await router.push('/settings')
    const wrapper = mount(SettingsView, { global: { plugins: [router, ElementPlus] }, attachTo: document.body })
    await vi.waitFor(() => expect(bridge.calls('get-auto-start')).toHaveLength(1))
    const theme = useTheme()
    const before = theme.themeMode.value
    await wrapper.get('[data-testid="settings-theme-dark"]').trigger('click')
    await wrapper.get('[data-testid="settings-section-files"]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-testid="settings-storage-edit"]').trigger('click')
    await flushPromises()
    expect(theme.themeMode.value).toBe(before)
    expect(bridge.calls('select-directory')).toEqual([])
    finishLoad(true)
    await vi.waitFor(() => expect(wrapper.find('[data-loading="false"]').exists()).toBe(true))
    await wrapper.get('[data-testid="settings-storage-edit"]').trigger('click')
    await flushPromises()
    expect(bridge.calls('select-directory')).toEqual([[]])
    expect(wrapper.get('[data-testid="settings-storage-path"]').text()).toBe('/data/in')
  })

  it.each([
    ['zh-CN', '1000条', '500条', '100条'],
    ['en', '1000 items', '500 items', '100 items'],
  ])('shows the limits with their unit in %s', async (code, history, chat, tick) => {
    language.setLanguage(code)
    const wrapper = await openSettings('files')
    expect(wrapper.get('[data-testid="settings-history-limit"]').text()).toBe(history)
    expect(wrapper.get('[data-testid="settings-chat-limit"]').text()).toBe(chat)
    expect(wrapper.get('[data-testid="settings-history-slider"] .settings-ticks span').text()).toBe(tick)
  })

  it('a theme choice takes effect and is logged; a language choice is saved with the settings', async () => {
    const wrapper = await openSettings()
    await wrapper.get('[data-testid="settings-theme-dark"]').trigger('click')
    expect(useTheme().themeMode.value).toBe('dark')
    expect(console.log).toHaveBeenCalledWith('[SettingsView] Theme mode changed to:', 'dark')
    expect(wrapper.get('[data-testid="settings-theme-dark"]').classes()).toContain('is-active')
    await wrapper.get('[data-testid="settings-language"]').trigger('click')
    await flushPromises()
    const english = [...document.querySelectorAll<HTMLElement>('.el-select-dropdown__item')].find((item) => item.textContent?.trim() === 'English')!
    english.click()
    await flushPromises()
    expect(JSON.parse(window.localStorage.getItem('app-settings')!).language).toBe('en')
    expect(wrapper.get('.settings-page__heading').text()).toBe('General')
  })

  it('resets the device name to the default one from the button inside the field', async () => {
    bridge.answer('get-current-device', { name: 'Renamed', defaultName: 'Desk' })
    const wrapper = await openSettings()
    const input = wrapper.get('input[data-testid="settings-device-name"]')
    expect((input.element as HTMLInputElement).value).toBe('Renamed')
    await wrapper.get('[data-testid="settings-name-reset"]').trigger('click')
    await flushPromises()
    expect((input.element as HTMLInputElement).value).toBe('Desk')
    expect(JSON.parse(window.localStorage.getItem('app-settings')!).deviceName).toBe('Desk')
    expect(wrapper.find('[data-testid="settings-name-reset"]').exists()).toBe(false)
  })
})
