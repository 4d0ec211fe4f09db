import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useFirewallHelpStore } from '@/stores/firewallHelp'
import FirewallHelpDialog from './FirewallHelpDialog.vue'
import { language } from '@/i18n/useLanguage'

describe('FirewallHelpDialog', { timeout: 30_000 }, () => {
  let bridge: RecordingBridge
  beforeEach(() => {
    bridge = useRecordingBridge()
  })
  afterEach(() => {
    language.currentLanguage.value = 'zh-CN'
    document.body.innerHTML = ''
  })

  const show = async (platform: string, message: string, action: string) => {
    const store = useFirewallHelpStore()
    store.platformName = platform
    const wrapper = mount(FirewallHelpDialog, { global: { plugins: [ElementPlus] }, attachTo: document.body })
    store.openFirewallHelp(message, action)
    await flushPromises()
    return { store, wrapper, help: document.querySelector('[data-testid="firewall-help"]') as HTMLElement }
  }

  it('names the failed action and the error, and offers the permission request on Windows', async () => {
    const { help, wrapper } = await show('windows', 'connect ECONNREFUSED 10.0.0.2:38888', '配对')
    const warning = help.querySelector('[data-testid="firewall-help-warning"]')!
    expect(warning.textContent).toContain('发起【配对】失败')
    // The warning sign is a drawing of the pages' icon set, not a glyph.
    expect(warning.querySelector('.ms-icon svg')).not.toBeNull()
    expect(warning.textContent?.trim().startsWith('发起')).toBe(true)
    expect(help.querySelector('[data-testid="firewall-help-error"]')?.textContent).toContain('ECONNREFUSED')
    expect(help.querySelector('[data-testid="firewall-help-step"]')?.textContent).toContain('Windows Defender')
    ;(help.querySelector('[data-testid="firewall-help-request"] button') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('request-firewall-permission')).toEqual([[]])
    wrapper.unmount()
  })

  it('on Linux with an active firewall that lacks the rule offers the request through pkexec and the Linux steps', async () => {
    bridge.answer('check-firewall-status', { platform: 'linux', hasRule: false })
    const { help, wrapper } = await show('linux', 'connect ECONNREFUSED 10.0.0.2:38888', '配对')
    await flushPromises()
    expect(help.querySelector('[data-testid="firewall-help-request"]')?.textContent).toContain('pkexec')
    expect(help.querySelector('[data-testid="firewall-help-step"]')?.textContent).toContain('sudo ufw allow 38888/tcp')
    ;(help.querySelector('[data-testid="firewall-help-request"] button') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('request-firewall-permission')).toEqual([[]])
    wrapper.unmount()
  })

  it('elsewhere shows the general warning and the system settings only, and closing hides it', async () => {
    const { help, store, wrapper } = await show('linux', '', '')
    expect(help.querySelector('[data-testid="firewall-help-warning"]')?.textContent).toContain('请求可能被电脑防火墙或网络隔离拦截')
    expect(help.querySelector('[data-testid="firewall-help-error"]')).toBeNull()
    expect(help.querySelector('[data-testid="firewall-help-request"]')).toBeNull()
    expect(help.textContent).toContain('系统网络与防火墙设置')
    ;(help.querySelector('[data-testid="firewall-help-settings"]') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-firewall-settings')).toEqual([[]])
    ;(document.querySelector('[data-testid="firewall-help-close"]') as HTMLElement).click()
    await flushPromises()
    expect(store.visible).toBe(false)
    wrapper.unmount()
  })

  it.each([
    ['zh-CN', 'linux', ['1. Linux 防火墙设置', '2. 路由器 AP 隔离 (访客 Wi-Fi)'], '发起【面对面快传授权】失败'],
    ['en', 'linux', ['1. Linux firewall settings', '2. Router AP Isolation (Guest Wi-Fi)'], 'Starting [Face-to-face authorization] failed'],
    ['zh-CN', 'macos', ['1. macOS 防火墙与局域网权限', '2. 路由器 AP 隔离 (访客 Wi-Fi)'], '发起【面对面快传授权】失败'],
    ['en', 'macos', ['1. macOS Firewall & Local Network Permission', '2. Router AP Isolation (Guest Wi-Fi)'], 'Starting [Face-to-face authorization] failed'],
    ['en', 'windows', ['1. Windows Defender Firewall Settings', '2. Router AP Isolation (Guest Wi-Fi)'], 'Starting [Face-to-face authorization] failed'],
  ])('in %s on %s numbers the guide %j and names the action in the language', async (lang, platform, headings, warning) => {
    language.currentLanguage.value = lang as 'zh-CN' | 'en'
    const { help, wrapper } = await show(platform, 'connect ECONNREFUSED 10.0.0.2:38888', '面对面快传授权')
    const shown = [help.querySelector('[data-testid="firewall-help-step"] strong'), help.querySelector('[data-testid="firewall-help-router"]')].map((el) => el?.textContent?.trim())
    expect(shown).toEqual(headings)
    expect(help.querySelector('[data-testid="firewall-help-warning"]')?.textContent).toContain(warning)
    wrapper.unmount()
  })
})
