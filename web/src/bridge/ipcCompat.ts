import { ShellCommand, type Shell, type Unlisten } from '@/shell'
import type { CompatEvent, CompatListener, ElectronCompat, FileWithPath, IpcRenderer } from './types'
import type { MenuFeeds } from './menu'
import type { Updater } from './updater'

// Names the application shell in the event objects and in process.versions; the main window
// compares against it to know it runs inside the shell.
export const shellMarker = 'ombrelin-shell'

// The personal end-to-end key is read only by the main window (its settings view); the other
// windows have no use for it.
const personalKeySetting = 'set-e2e-personal-key'
const personalKeyReaders = new Set(['main'])

export interface BridgeDeps {
  shell: Shell
  translate(key: string): string
  menu: MenuFeeds
  updater: Updater
  videoMeta(path: unknown): Promise<unknown>
  // Where a dropped file was kept, when the shell had to keep it ('' when it does not know it).
  droppedPath?(file: File): string
}

interface Registration {
  listener: CompatListener
  unlisten: Promise<Unlisten>
  active: boolean
}

function pickedPaths(picked: unknown): string[] {
  if (typeof picked === 'string') return picked ? [picked] : []
  if (Array.isArray(picked)) return picked.filter((path): path is string => typeof path === 'string' && path !== '')
  return []
}

// A caller may name its open-files dialog: {title} (a translation key).
function pickTitle(options: unknown): string | undefined {
  const title = typeof options === 'object' && options !== null ? (options as { title?: unknown }).title : undefined
  return typeof title === 'string' && title ? title : undefined
}

function endSubscription(registration: Registration) {
  registration.active = false
  registration.unlisten
    .then((unlisten) => unlisten())
    .catch((error) => console.error('[ipcCompat] unlisten failed:', error))
}

export function createBridge(deps: BridgeDeps) {
  const { shell } = deps
  const compatListeners = new Map<string, Registration[]>()

  const nativeInvoke = (channel: string, args: unknown[]) =>
    shell.invokeCommand(ShellCommand.ipcInvoke, { channel, args })

  const pick = async (title: string, directory: boolean) => {
    const picked = await shell.invokeCommand(ShellCommand.dialogOpen, {
      title: deps.translate(title),
      multiple: !directory,
      directory,
    })
    const filePaths = pickedPaths(picked)
    return { canceled: filePaths.length === 0, filePaths }
  }

  const ipcRenderer: IpcRenderer = {
    async invoke(channel, ...args) {
      switch (channel) {
        case 'check-for-update':
          return deps.updater.check(false).catch(() => ({ hasUpdate: false }))
        case 'select-files':
          return pick(pickTitle(args[0]) ?? '选择要传输的文件', false)
        case 'select-directory':
          return pick('存储位置', true)
        case 'video:get-meta':
          return deps.videoMeta(args[0]).catch(() => null)
        case 'update-bound-devices':
          deps.menu.setBoundDevices(args[0])
          break
        case 'db:kv:get':
          if (args[0] === personalKeySetting && !personalKeyReaders.has(shell.label)) {
            throw 'the personal key is not readable from this window'
          }
          break
      }
      return nativeInvoke(channel, args)
    },

    send(channel, ...args) {
      switch (channel) {
        case 'menu-update-recent-transfers':
          if (Array.isArray(args[0])) deps.menu.setRecentTransfers(args[0].slice(0, 10))
          return
        case 'check-for-updates': {
          const options = args[0] as { isSilent?: unknown } | null | undefined
          const silent = typeof options === 'object' && options !== null && options.isSilent === true
          void deps.updater.check(silent).catch((error) => console.error('[ipcCompat] update check failed:', error))
          return
        }
        case 'download-update':
          deps.updater.download()
          return
        case 'install-update':
          deps.updater.install()
          return
        case 'app-language-updated':
          deps.menu.rebuild()
          break
      }
      shell
        .invokeCommand(ShellCommand.ipcSend, { channel, args })
        .catch((error) => console.error(`[ipcCompat] send "${channel}" failed:`, error))
    },

    on(channel, listener) {
      const registration: Registration = { listener, unlisten: Promise.resolve(() => {}), active: true }
      registration.unlisten = shell.listen(channel, (payload) => {
        if (registration.active) listener({ sender: shellMarker }, payload)
      })
      registration.unlisten.catch((error) => console.error(`[ipcCompat] listen "${channel}" failed:`, error))
      const list = compatListeners.get(channel)
      if (list) list.push(registration)
      else compatListeners.set(channel, [registration])
    },

    removeListener(channel, listener) {
      const list = compatListeners.get(channel)
      if (!list) return
      const kept = list.filter((registration) => {
        if (registration.listener !== listener) return true
        endSubscription(registration)
        return false
      })
      if (kept.length === 0) compatListeners.delete(channel)
      else compatListeners.set(channel, kept)
    },

    removeAllListeners(channel) {
      const list = compatListeners.get(channel)
      if (!list) return
      list.forEach(endSubscription)
      compatListeners.delete(channel)
    },
  }

  // A page-local event: every listener of the channel, now, in registration order.
  const triggerCompatEvent = (channel: string, payload?: unknown) => {
    const list = compatListeners.get(channel)
    if (!list) return
    const event: CompatEvent = { sender: shellMarker }
    for (const registration of [...list]) {
      try {
        registration.listener(event, payload)
      } catch (error) {
        console.error(`[ipcCompat] listener of "${channel}" failed:`, error)
      }
    }
  }

  const electron: ElectronCompat = {
    ipcRenderer,
    process: { versions: { chrome: 'system-webview', v8: 'system-webview', electron: shellMarker, node: 'ombrelin-native' } },
  }

  const droppedPath = (file: FileWithPath) =>
    deps.droppedPath && typeof File !== 'undefined' && file instanceof File ? deps.droppedPath(file) : ''
  const getPathForFile = (file: FileWithPath) => file?.path || droppedPath(file) || (file ? shell.droppedPath(file) : '') || file?.webkitRelativePath || ''

  return { electron, triggerCompatEvent, getPathForFile, compatListeners }
}

export type Bridge = ReturnType<typeof createBridge>

export function installBridge(target: Window, bridge: Bridge): void {
  target.electron = bridge.electron
  target.api = { getPathForFile: bridge.getPathForFile }
  target.__triggerCompatEvent = bridge.triggerCompatEvent
}
