import { reactive, ref } from 'vue'
import type { TranslationKey } from '@/i18n/keys'
import { isRecord } from '../ownWindowMessages'

// What the float widget knows of a bound device.
export interface WidgetDevice {
  id: string
  name: string
  remark?: string
  type: string
  platform: string
  model: string
  ip: string
  port: number
  status: 'online' | 'offline'
}

export type SendStatus = 'sending' | 'cancelling' | 'cancelled' | 'success' | 'error'

export interface SendState {
  status: SendStatus
  progress: number
  requestId: string
  cancellable: boolean
  transferIds: string[]
}

export const sizes = {
  collapsed: 80,
  expandedWidth: 320,
  header: 42,
  footer: 40,
  row: 54,
  rowGap: 7,
  bodyPadding: 22,
  shellMargin: 14,
  dragThreshold: 2,
  collapseWait: 180,
  positionSaveAfterDrag: 700,
  closeDelay: 170,
  dragLeaveGrace: 140,
  resultShown: 1900,
} as const

export function expandedSize(deviceCount: number): { width: number; height: number } {
  const rows = Math.min(3, Math.max(2, Math.ceil(deviceCount / 2)))
  const body = sizes.bodyPadding + rows * sizes.row + (rows - 1) * sizes.rowGap
  return { width: sizes.expandedWidth, height: sizes.header + body + sizes.footer + 2 * sizes.shellMargin }
}

export function newRequestId(now: number = Date.now(), random: () => number = Math.random): string {
  let suffix = ''
  for (let i = 0; i < 6; i++) suffix += Math.floor(random() * 36).toString(36)
  return `widget-${now}-${suffix}`
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')

export function toWidgetDevice(record: unknown, remembered: ReadonlyMap<string, 'online' | 'offline'>): WidgetDevice | null {
  if (!isRecord(record) || typeof record.id !== 'string') return null
  const remark = text(record.remark).trim()
  const status = remembered.get(record.id) ?? (record.status === 'online' ? 'online' : 'offline')
  return {
    id: record.id,
    name: text(record.name),
    ...(remark ? { remark } : {}),
    type: text(record.type),
    platform: text(record.platform),
    model: text(record.model),
    ip: text(record.ip),
    port: typeof record.port === 'number' && Number.isFinite(record.port) ? record.port : 38888,
    status,
  }
}

export function shownOrder(devices: readonly WidgetDevice[]): WidgetDevice[] {
  return [...devices.filter((device) => device.status === 'online'), ...devices.filter((device) => device.status !== 'online')]
}

export const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path

export interface HeadingInput {
  sheetOpen: boolean
  dragging: boolean
  pending: readonly string[]
  online: number
  total: number
}

// A translation key with its values, or a text shown as it is (a file name).
export type KeyLine = [TranslationKey, Record<string, string | number>?]
export type Line = KeyLine | { text: string }

// The panel's title and subtitle.
export function heading(input: HeadingInput): { title: KeyLine; subtitle: Line } {
  if (input.sheetOpen) return { title: ['剪贴板文件'], subtitle: ['确认发送至目标设备'] }
  if (input.dragging) return { title: ['拖拽发送文件'], subtitle: ['拖到设备卡片上松开即可发送'] }
  if (input.pending.length > 0) {
    const title: KeyLine = ['已选择 {count} 个文件', { count: input.pending.length }]
    if (input.pending.length === 1) return { title, subtitle: { text: fileName(input.pending[0] ?? '') } }
    return { title, subtitle: ['点击目标设备卡片直接发送'] }
  }
  if (input.total === 0) return { title: ['快速发送'], subtitle: ['未绑定设备'] }
  return { title: ['快速发送'], subtitle: ['{online}/{total} 在线设备', { online: input.online, total: input.total }] }
}

export interface CardLineInput {
  send?: SendState
  online: boolean
  dropTarget: boolean
  pending: number
}

export function cardLine({ send, online, dropTarget, pending }: CardLineInput): KeyLine {
  switch (send?.status) {
    case 'sending':
      return ['发送中 · {progress}%', { progress: send.progress }]
    case 'cancelling':
      return ['正在取消…']
    case 'cancelled':
      return ['已取消']
    case 'success':
      return ['已发送']
    case 'error':
      return ['发送失败']
    case undefined:
      break
  }
  if (!online) return ['离线']
  if (dropTarget) return ['释放发送']
  if (pending > 0) return ['点击发送 {count} 个文件', { count: pending }]
  return ['在线']
}

export interface SendProgress {
  requestId: string
  deviceId: string
  progress: number
  transferIds?: string[]
}

export interface SendResult {
  requestId: string
  deviceId: string
  ok: boolean
  cancelled: boolean
}

export function readProgress(payload: unknown): SendProgress | null {
  if (!isRecord(payload) || typeof payload.requestId !== 'string' || typeof payload.deviceId !== 'string') return null
  const progress = typeof payload.progress === 'number' && Number.isFinite(payload.progress) ? payload.progress : 0
  const ids = Array.isArray(payload.transferIds) ? payload.transferIds.filter((id): id is string => typeof id === 'string') : undefined
  return { requestId: payload.requestId, deviceId: payload.deviceId, progress: Math.round(Math.min(100, Math.max(0, progress))), ...(ids ? { transferIds: ids } : {}) }
}

export function readResult(payload: unknown): SendResult | null {
  if (!isRecord(payload) || typeof payload.requestId !== 'string' || typeof payload.deviceId !== 'string') return null
  return { requestId: payload.requestId, deviceId: payload.deviceId, ok: payload.ok === true, cancelled: payload.cancelled === true }
}

const terminal = (status: SendStatus) => status === 'cancelled' || status === 'success' || status === 'error'

// The send state of each card. A terminal state (cancelled, sent, failed) shows for 1900 ms; a
// new state for the same card cancels that removal.
export function createSendStates() {
  const states = reactive(new Map<string, SendState>())
  const removals = new Map<string, ReturnType<typeof setTimeout>>()
  // Reactive, so what the page derives from it (disabled cards, the busy footer) follows it.
  const inFlight = ref<string | null>(null)

  function set(deviceId: string, state: SendState) {
    clearTimeout(removals.get(deviceId))
    removals.delete(deviceId)
    states.set(deviceId, state)
    if (!terminal(state.status)) return
    removals.set(
      deviceId,
      setTimeout(() => {
        removals.delete(deviceId)
        states.delete(deviceId)
      }, sizes.resultShown),
    )
  }

  return {
    states,
    get inFlight() {
      return inFlight.value
    },
    start(deviceId: string, requestId: string) {
      inFlight.value = deviceId
      set(deviceId, { status: 'sending', progress: 0, requestId, cancellable: false, transferIds: [] })
    },
    failToStart(deviceId: string, requestId: string) {
      inFlight.value = null
      set(deviceId, { status: 'error', progress: 0, requestId, cancellable: false, transferIds: [] })
    },
    // Taken only for the request the card shows, and not while it is being cancelled.
    progress(message: SendProgress): boolean {
      const state = states.get(message.deviceId)
      if (!state || state.requestId !== message.requestId || state.status === 'cancelling') return false
      const transferIds = message.transferIds ?? state.transferIds
      set(message.deviceId, { ...state, status: 'sending', progress: message.progress, transferIds, cancellable: transferIds.length > 0 })
      return true
    },
    result(message: SendResult): SendStatus | undefined {
      const state = states.get(message.deviceId)
      if (!state || state.requestId !== message.requestId) return undefined
      inFlight.value = null
      const status: SendStatus = message.cancelled ? 'cancelled' : message.ok ? 'success' : 'error'
      set(message.deviceId, { ...state, status, progress: status === 'success' ? 100 : state.progress, cancellable: false })
      return status
    },
    cancelling(deviceId: string): SendState | undefined {
      const state = states.get(deviceId)
      if (!state || state.status !== 'sending' || !state.cancellable || state.transferIds.length === 0) return undefined
      set(deviceId, { ...state, status: 'cancelling' })
      return state
    },
    cancelFailed(deviceId: string) {
      const state = states.get(deviceId)
      if (state?.status === 'cancelling') set(deviceId, { ...state, status: 'sending', cancellable: true })
    },
    dispose() {
      removals.forEach(clearTimeout)
      removals.clear()
    },
  }
}

export type SendStates = ReturnType<typeof createSendStates>

// The widget's right-click menus: on the collapsed orb, on the open panel and on a device card.
export type MenuChoice = 'expand' | 'collapse' | 'showMain' | 'close' | 'quit' | 'cancel' | 'pickFiles' | 'clipboard' | 'details'
export type MenuEntry = { key: TranslationKey; choice: MenuChoice } | 'separator'
export type MenuTarget =
  | { kind: 'orb' }
  | { kind: 'panel' }
  | { kind: 'card'; online: boolean; cancellable: boolean; busy: boolean }

const windowEntries: MenuEntry[] = [
  { key: '显示主窗口', choice: 'showMain' },
  { key: '关闭悬浮球', choice: 'close' },
  { key: '退出Ombrelin', choice: 'quit' },
]

export function menuEntries(target: MenuTarget): MenuEntry[] {
  if (target.kind === 'orb') return [{ key: '展开', choice: 'expand' }, 'separator', ...windowEntries]
  if (target.kind === 'panel') return [{ key: '收起', choice: 'collapse' }, 'separator', ...windowEntries]
  const entries: MenuEntry[] = []
  if (target.cancellable) {
    entries.push({ key: '取消传输', choice: 'cancel' }, 'separator')
  } else if (target.online && !target.busy) {
    entries.push({ key: '选择文件发送', choice: 'pickFiles' }, { key: '从剪贴板发送', choice: 'clipboard' }, 'separator')
  }
  entries.push({ key: '设备详情', choice: 'details' }, 'separator', { key: '缩小悬浮窗', choice: 'collapse' }, { key: '关闭悬浮球', choice: 'close' })
  return entries
}
