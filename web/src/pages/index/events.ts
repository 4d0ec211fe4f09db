import type { LocationQueryRaw } from 'vue-router'
import type { IpcRenderer } from '@/bridge/types'
import { setPendingShareFiles, setPendingUploadFiles } from './handOver'

export interface PairRequest {
  requestId: string
  device: { id?: string; name?: string; ip?: string; type?: string; platform?: string; model?: string }
}

export interface ShareApprovalRequest {
  requestId: string
  shareId?: string
  fileName?: string
  requesterIp?: string
  fileSize?: number
  userAgent?: string
}

// What the main window does with the events it answers.
export interface MainWindowActions {
  navigate(path: string, query?: LocationQueryRaw): void
  // The same, with the time stamp "t" in the query.
  navigateStamped(path: string, query?: LocationQueryRaw): void
  currentTheme(): string
  openHandOver(paths: string[]): void
  confirmQuit(): void
  playChime(): Promise<void>
  pairRequest(request: PairRequest): void
  shareApproval(request: ShareApprovalRequest): void
}

type Handler = (payload: unknown) => void

const record = (payload: unknown): Record<string, unknown> =>
  payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {}
const text = (value: unknown) => (typeof value === 'string' ? value : undefined)

function withOptional(query: LocationQueryRaw, key: string, value: unknown): LocationQueryRaw {
  return typeof value === 'string' && value !== '' ? { ...query, [key]: value } : query
}

// The events of the main window and what each does. The ones marked `replaces` drop every
// earlier listener in this window first, so a re-created root never handles them twice.
export function mainWindowHandlers(ipc: Pick<IpcRenderer, 'invoke' | 'send'>, act: MainWindowActions) {
  const handlers: Array<[event: string, handler: Handler, replaces: boolean]> = [
    ['menu-navigate', (payload) => {
      const { path, query } = record(payload)
      if (typeof path === 'string') act.navigate(path, record(query) as LocationQueryRaw)
    }, true],
    ['menu-files-selected', (payload) => {
      setPendingUploadFiles(record(payload).filePaths)
      act.navigateStamped('/', { action: 'upload' })
    }, true],
    ['menu-files-share-selected', (payload) => {
      setPendingShareFiles(record(payload).filePaths)
      act.navigateStamped('/', { action: 'share' })
    }, true],
    ['menu-show-about', () => void ipc.invoke('show-about-dialog', { theme: act.currentTheme() }).catch(() => {}), true],
    ['on-external-file-share', (payload) => {
      if (Array.isArray(payload)) act.openHandOver(payload.filter((path): path is string => typeof path === 'string'))
    }, true],
    ['confirm-quit-request', () => act.confirmQuit(), true],
    ['play-notification-sound', () => void act.playChime().catch((error) => console.error('Failed to play sound:', error)), true],
    ['pair-request-received', (payload) => {
      const request = record(payload)
      if (typeof request.requestId === 'string') act.pairRequest({ requestId: request.requestId, device: record(request.device) })
    }, false],
    ['share-download-request', (payload) => {
      const request = record(payload)
      if (typeof request.requestId === 'string') act.shareApproval(request as unknown as ShareApprovalRequest)
    }, true],
    ['navigate-to-chat', (payload) => act.navigateStamped('/chat', { deviceId: text(record(payload).deviceId) ?? '' }), false],
    ['chat-search-goto', (payload) => {
      const { deviceId, msgId } = record(payload)
      act.navigateStamped('/chat', { deviceId: text(deviceId) ?? '', msgId: text(msgId) ?? '' })
    }, true],
    ['navigate-to-history', (payload) => act.navigateStamped('/history', withOptional({}, 'transferId', record(payload).transferId)), false],
    ['navigate-to-dashboard', (payload) =>
      act.navigateStamped('/', withOptional({ action: 'select-device' }, 'deviceId', record(payload).deviceId)), false],
    ['tray-open-chat', (payload) => act.navigateStamped('/chat', { deviceId: text(payload) ?? '' }), false],
    ['tray-action', (payload) => {
      switch (payload) {
        case 'share':
        case 'favorites':
          act.navigateStamped('/', { action: payload })
          break
        case 'history':
          act.navigateStamped('/history')
          break
        case 'devices':
        case 'settings':
          act.navigate(`/${payload}`)
          break
        case 'check-update':
          ipc.send('check-for-updates', { isSilent: false })
          break
      }
    }, false],
  ]
  return handlers
}

// Subscribes the handlers through the page bridge; answers the function that ends them.
export function subscribeMainWindow(ipc: IpcRenderer, act: MainWindowActions): () => void {
  const subscribed: Array<[string, (event: unknown, payload: unknown) => void]> = []
  for (const [event, handler, replaces] of mainWindowHandlers(ipc, act)) {
    if (replaces) ipc.removeAllListeners(event)
    const listener = (_event: unknown, payload: unknown) => handler(payload)
    ipc.on(event, listener)
    subscribed.push([event, listener])
  }
  return () => subscribed.forEach(([event, listener]) => ipc.removeListener(event, listener))
}

export function pairResponseChannel(requestId: string) {
  return `pair-response-${requestId}`
}
