// The devices page's bind-by-address dialog and the texts of a failed bind. No drawing here.
import { reactive } from 'vue'
import type { TranslationKey } from '@/i18n/keys'
import { isStrictIPv4 } from '@/utils/ipv4'
import { normalizeIp } from '@/utils/peerProtocol'
import type { Device } from '@/stores/devices'

// A bound device whose address now answers with another id: the other device took the address.
// The bound device keeps its id; the page only points at the clash.
export function addressConflicts(bound: readonly Device[], answering: readonly Device[]): Map<string, Device> {
  const conflicts = new Map<string, Device>()
  for (const device of bound) {
    const address = normalizeIp(device.ip)
    if (!address) continue
    const other = answering.find((entry) => normalizeIp(entry.ip) === address && entry.id !== device.id)
    if (other) conflicts.set(device.id, other)
  }
  return conflicts
}

export interface BindFailure {
  level: 'error' | 'warning'
  text: TranslationKey
}

// What a failed bind tells the user, by the failure's text; `inDialog` picks the dialog's
// shorter texts.
export function bindFailure(reason: unknown, inDialog: boolean): BindFailure {
  const text = (reason instanceof Error ? reason.message : String(reason ?? '')).toLowerCase()
  if (text.includes('blacklist')) {
    return { level: 'error', text: inDialog ? '您已被该设备加入黑名单' : '您已被该设备加入黑名单，无法发送绑定申请' }
  }
  if (['declined', 'rejected', 'user_declined'].some((word) => text.includes(word))) {
    return { level: 'warning', text: '对方拒绝了绑定请求' }
  }
  if (text.includes('timeout')) return { level: 'warning', text: '对方未响应，请稍后再试' }
  return { level: 'error', text: '绑定失败，请确认设备在线后重试' }
}

export interface BindByIpDeps {
  probe(ip: string): Promise<Device | undefined>
  bind(device: Device): Promise<void>
  isBound(id: string): boolean
  // The bound device at an address, if any.
  boundAt(address: string): Device | undefined
  bound(device: Device): void
}

export function createBindByIp(deps: BindByIpDeps) {
  const state = reactive({
    open: false,
    address: '',
    error: '' as TranslationKey | '',
    probed: undefined as Device | undefined,
    // The bound device whose address the probed device answered at.
    conflict: undefined as Device | undefined,
    probing: false,
    binding: false,
  })

  function edit(address: string) {
    state.address = address
    state.probed = undefined
    state.conflict = undefined
    state.error = ''
  }

  async function probe(): Promise<void> {
    const address = state.address.trim()
    if (!address || state.probing) return
    if (!isStrictIPv4(address)) {
      state.error = '请输入有效的 IPv4 地址'
      return
    }
    state.error = ''
    state.probed = undefined
    state.conflict = undefined
    state.probing = true
    try {
      const device = await deps.probe(address)
      if (!device) state.error = '探测失败 —— 该 IP 上未发现可绑定的设备'
      else if (deps.isBound(device.id)) state.error = '该设备已绑定'
      else {
        state.probed = device
        state.conflict = deps.boundAt(address)
      }
    } catch (error) {
      // A probe that fails outright says the same as one that finds nothing.
      console.error('[BindByIp] Probe failed:', error)
      state.error = '探测失败 —— 该 IP 上未发现可绑定的设备'
    } finally {
      state.probing = false
    }
  }

  function reset() {
    Object.assign(state, { open: false, address: '', error: '', probed: undefined, conflict: undefined, probing: false, binding: false })
  }

  async function bind(): Promise<void> {
    const device = state.probed
    if (!device || state.binding) return
    state.binding = true
    try {
      await deps.bind(device)
      deps.bound(device)
      reset()
    } catch (failure) {
      state.error = bindFailure(failure, true).text
    } finally {
      state.binding = false
    }
  }

  return { state, edit, probe, bind, reset }
}
