import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { tips } from '@/utils/tips'
import { handleFirewallConnectionFailure, isNetworkFailureText, useFirewallHelp } from './firewallHelp'

vi.mock('@/utils/tips', () => ({
  tips: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn(), celebrate: vi.fn() },
}))

let bridge: RecordingBridge
beforeEach(() => {
  bridge = useRecordingBridge()
  vi.mocked(tips.success).mockClear()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('firewall help', () => {
  it.each([
    ['connect error: os error 10060', true],
    ['ECONNREFUSED 10.0.0.2:38888', true],
    ['TypeError: Failed to fetch', true],
    ['Request Timed Out', true],
    ['unsupported channel: x', false],
    ['', false],
  ])('%s is a network failure: %s', (text, expected) => {
    expect(isNetworkFailureText(text)).toBe(expected)
  })

  it('opens at most once per 60 s unless forced', async () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ['Date'] })
    bridge.answer('check-firewall-status', { platform: 'linux', hasRule: false })
    const help = useFirewallHelp()
    expect(await handleFirewallConnectionFailure(new Error('os error 10060'), '绑定设备')).toBe(true)
    expect(help.visible.value).toBe(true)
    expect(help.failedActionName.value).toBe('绑定设备')
    expect(help.platformName.value).toBe('linux')
    expect(await handleFirewallConnectionFailure('os error 10060')).toBe(true) // already shown
    help.closeFirewallHelp()
    vi.setSystemTime(Date.now() + 59_999)
    expect(await handleFirewallConnectionFailure('os error 10060')).toBe(false)
    expect(await handleFirewallConnectionFailure('os error 10060', '', true)).toBe(true)
    help.closeFirewallHelp()
    vi.setSystemTime(Date.now() + 60_000)
    expect(await handleFirewallConnectionFailure('os error 10060')).toBe(true)
    expect(await handleFirewallConnectionFailure('some other failure', '', true)).toBe(false)
  })

  it('on Linux never asks for permission by itself: the help opens, marking a missing rule where a firewall is active', async () => {
    bridge.answer('check-firewall-status', { platform: 'linux', hasRule: true })
    expect(await handleFirewallConnectionFailure('connection refused', '', true)).toBe(true)
    expect(useFirewallHelp().ruleMissing.value).toBe(false)
    useFirewallHelp().closeFirewallHelp()
    bridge.answer('check-firewall-status', { platform: 'linux', hasRule: false })
    bridge.answer('request-firewall-permission', { success: true })
    expect(await handleFirewallConnectionFailure('connection refused', '', true)).toBe(true)
    expect(useFirewallHelp().visible.value).toBe(true)
    expect(useFirewallHelp().ruleMissing.value).toBe(true)
    expect(bridge.calls('request-firewall-permission')).toEqual([])
    expect(tips.success).not.toHaveBeenCalled()
  })

  it('on Windows without the rule asks for permission once per page', async () => {
    bridge.answer('check-firewall-status', { platform: 'windows', hasRule: false })
    bridge.answer('request-firewall-permission', { success: true })
    expect(await handleFirewallConnectionFailure('connection refused', '', true)).toBe(true)
    expect(tips.success).toHaveBeenCalledWith('已为您自动申请防火墙放行规则，请在系统提示中允许后重试。')
    expect(useFirewallHelp().visible.value).toBe(false)
    expect(await handleFirewallConnectionFailure('connection refused', '', true)).toBe(true)
    expect(useFirewallHelp().visible.value).toBe(true)
    expect(bridge.calls('request-firewall-permission')).toHaveLength(1)
  })
})

