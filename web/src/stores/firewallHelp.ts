import { ref } from 'vue'
import { defineStore, storeToRefs } from 'pinia'
import { ElMessage } from 'element-plus'
import { t } from '@/i18n/useLanguage'
import { errorText, invoke } from '@/utils/ipc'
import { tips } from '@/utils/tips'

const networkFailureWords = [
  'econnrefused',
  'connection refused',
  'ehostunreach',
  'host unreachable',
  'no route to host',
  'enetunreach',
  'network is unreachable',
  'etimedout',
  'timed out',
  'timeout',
  'os error 61',
  'os error 10061',
  'os error 65',
  'os error 10065',
  'os error 60',
  'os error 10060',
  'os error 51',
  'os error 10051',
  'os error 13',
  'permission denied',
  'socket hang up',
  'connection reset',
  'econnreset',
  'failed to fetch',
  'networkerror',
  'target machine actively refused',
  'destination host unreachable',
]

export function isNetworkFailureText(text: string): boolean {
  const lower = (text ?? '').toLowerCase()
  return networkFailureWords.some((word) => lower.includes(word))
}

export const firewallCooldownMs = 60_000

// One firewall help per page: the dialog of the main window's views reads this store.
export const useFirewallHelpStore = defineStore('firewallHelp', () => {
  const visible = ref(false)
  const errorMessage = ref('')
  const failedActionName = ref('')
  const platformName = ref('windows')
  // On Linux: a firewall is active here without the program's rule (or its rules cannot be read),
  // so the request through pkexec is worth offering.
  const ruleMissing = ref(false)
  const isRequestingPermission = ref(false)
  let lastShownAt = 0
  let busy = false
  let autoRequestTried = false
  const now = () => Date.now()

  type FirewallStatus = { platform?: unknown; hasRule?: unknown } | null

  // What the program says of this computer's firewall; the help shows the request where it helps.
  async function refreshFirewallStatus(): Promise<FirewallStatus> {
    const status = (await invoke('check-firewall-status').catch(() => null)) as FirewallStatus
    if (typeof status?.platform === 'string') platformName.value = status.platform
    if (typeof status?.hasRule === 'boolean') ruleMissing.value = !status.hasRule
    return status
  }

  // The status is read again unless the caller has just read it.
  function openFirewallHelp(message: string, actionName = '', statusIsFresh = false) {
    errorMessage.value = message
    failedActionName.value = actionName
    visible.value = true
    lastShownAt = now()
    if (!statusIsFresh) void refreshFirewallStatus()
  }

  function closeFirewallHelp() {
    visible.value = false
    lastShownAt = now()
  }

  async function handleFirewallConnectionFailure(error: unknown, actionName?: string, forced = false): Promise<boolean> {
    const text = errorText(error)
    if (!isNetworkFailureText(text)) return false
    if (visible.value || busy) return true
    if (!forced && now() - lastShownAt < firewallCooldownMs) return false
    busy = true
    try {
      const status = await refreshFirewallStatus()
      const isWindows = status?.platform
        ? status.platform === 'windows'
        : typeof navigator !== 'undefined' && navigator.userAgent.includes('Windows')
      // Only Windows asks by itself. Elsewhere (a pkexec password prompt on Linux) the help opens
      // and the user asks from it: no privilege prompt appears that the user did not ask for.
      const hasRule = status?.hasRule === true
      const asking = isWindows && !hasRule && !autoRequestTried
      if (asking) {
        autoRequestTried = true
        isRequestingPermission.value = true
        try {
          const reply = (await invoke('request-firewall-permission')) as { success?: unknown } | null
          if (reply?.success === true) {
            tips.success('已为您自动申请防火墙放行规则，请在系统提示中允许后重试。')
            lastShownAt = now()
            return true
          }
        } catch (failure) {
          console.error('[FirewallHelp] Auto request permission failed:', failure)
        } finally {
          isRequestingPermission.value = false
        }
      }
      console.warn('[FirewallHelp] Offering help after a failed request:', actionName ?? '', text)
      openFirewallHelp(text, actionName ?? '', !asking)
      return true
    } catch (failure) {
      console.error('[FirewallHelp] handleFirewallConnectionFailure error:', failure)
      return false
    } finally {
      busy = false
    }
  }

  async function requestFirewallPermission() {
    isRequestingPermission.value = true
    try {
      const reply = (await invoke('request-firewall-permission')) as { success?: unknown; message?: unknown } | null
      if (reply?.success === true) {
        ElMessage.success(t('已成功发起防火墙权限配置！请在系统管理员弹框中确认，然后重试请求。'))
      } else {
        ElMessage.warning(
          typeof reply?.message === 'string' && reply.message ? reply.message : t('无法自动完成防火墙规则配置，请手动在系统防火墙中开放支持。'),
        )
      }
    } catch (error) {
      ElMessage.error(t('申请防火墙权限失败: ') + errorText(error))
    } finally {
      isRequestingPermission.value = false
    }
  }

  async function openFirewallSettings() {
    try {
      await invoke('open-firewall-settings')
    } catch {
      ElMessage.error(t('无法打开系统防火墙设置'))
    }
  }

  return {
    visible,
    errorMessage,
    failedActionName,
    platformName,
    ruleMissing,
    isRequestingPermission,
    openFirewallHelp,
    closeFirewallHelp,
    handleFirewallConnectionFailure,
    requestFirewallPermission,
    openFirewallSettings,
  }
})

// A failed connection: offers the firewall help when the failure reads as a network failure.
export function handleFirewallConnectionFailure(error: unknown, actionName?: string, forced = false): Promise<boolean> {
  return useFirewallHelpStore().handleFirewallConnectionFailure(error, actionName, forced)
}

// The firewall help's state as refs, and its actions, for a component.
export function useFirewallHelp() {
  const store = useFirewallHelpStore()
  const { visible, errorMessage, failedActionName, platformName, ruleMissing, isRequestingPermission } = storeToRefs(store)
  return {
    visible,
    errorMessage,
    failedActionName,
    platformName,
    ruleMissing,
    isRequestingPermission,
    openFirewallHelp: store.openFirewallHelp,
    closeFirewallHelp: store.closeFirewallHelp,
    requestFirewallPermission: store.requestFirewallPermission,
    openFirewallSettings: store.openFirewallSettings,
    handleFirewallConnectionFailure: store.handleFirewallConnectionFailure,
  }
}
