import type { IpcRenderer } from '@/bridge/types'
import type { LanguageSetting } from '@/i18n/useLanguage'
import type { CurrentDevice, useAppSettings } from '@/stores/appSettings'

export const updateCheckDelayMs = 1000
export const shortcutPromptDelayMs = 1500

export interface StartupDeps {
  ipc: Pick<IpcRenderer, 'invoke' | 'send'>
  // The settings store: a first start writes its defaults through it.
  settings: Pick<ReturnType<typeof useAppSettings>, 'writeFirstStartDefaults'>
  // The language module's current choice, which a first start keeps.
  language(): LanguageSetting
  storage: Pick<Storage, 'getItem' | 'setItem'>
  // navigator.platform
  platform: string
  now(): number
  // The port-in-use screen; the sequence ends there.
  showPortInUse(): void
  showShortcutPrompt(): void
  // The clipboard sync and transfer services: their listeners exist once this returns.
  startServices(): void
}

type Settings = Record<string, unknown>

// Settings pushed after the clipboard switch: each failure is logged and the push goes on.
const laterPushes: ReadonlyArray<[key: string, channel: string, boolean: boolean]> = [
  ['e2eEnabled', 'set-e2e-enabled', true],
  ['allowInsecureData', 'set-allow-insecure-data', true],
  ['autoWriteReceivedToClipboard', 'set-auto-write-received-clipboard', true],
  ['skipClipboardHistory', 'set-skip-clipboard-history', true],
  ['deletePermanently', 'set-delete-permanently', true],
  ['historyLimit', 'set-history-limit', false],
  ['chatMessageLimit', 'set-chat-message-limit', false],
]

async function loadOrCreateSettings(deps: StartupDeps): Promise<Settings> {
  const text = deps.storage.getItem('app-settings')
  if (text !== null) return JSON.parse(text) as Settings
  const device = await deps.ipc.invoke('get-current-device')
  deps.settings.writeFirstStartDefaults(device as CurrentDevice | null, deps.platform, deps.language())
  const settings = JSON.parse(deps.storage.getItem('app-settings') ?? '{}') as Settings
  try {
    await deps.ipc.invoke('set-auto-start', true)
  } catch (error) {
    console.error('[App] Failed to enable auto start:', error)
  }
  return settings
}

async function pushSettings(deps: StartupDeps, settings: Settings) {
  const { ipc } = deps
  if (typeof settings.deviceName === 'string' && settings.deviceName) ipc.send('tray-update-self-name', settings.deviceName)
  if (typeof settings.storagePath === 'string' && settings.storagePath) await ipc.invoke('set-storage-path', settings.storagePath)
  if ('clipboardSync' in settings) {
    await ipc.invoke('set-clipboard-sync', settings.clipboardSync)
    if (settings.clipboardSync === true && settings.clipboardFileSync === true) {
      await ipc.invoke('set-clipboard-file-sync', true).catch((error) => console.error('[App] Failed to push set-clipboard-file-sync:', error))
    }
  }
  for (const [key, channel, boolean] of laterPushes) {
    if (!(key in settings)) continue
    const value = boolean ? settings[key] === true : settings[key]
    await ipc.invoke(channel, value).catch((error) => console.error(`[App] Failed to push ${channel}:`, error))
  }
}

async function offerShortcut(deps: StartupDeps) {
  if (deps.platform.toLowerCase().includes('mac')) return
  try {
    const settings = JSON.parse(deps.storage.getItem('app-settings') ?? '{}') as Settings
    if (settings.skipShortcutPrompt === true) return
    if ((await deps.ipc.invoke('check-desktop-shortcut')) === false) deps.showShortcutPrompt()
  } catch (error) {
    console.error('[App] Failed to check desktop shortcut:', error)
  }
}

// The main window's start-up: the window is shown, the native side is brought in line with the
// user's settings, and the hand-overs of the command line are asked for. Returns the timers it
// started, for the window to clear when it goes.
export async function runStartup(deps: StartupDeps): Promise<Array<ReturnType<typeof setTimeout>>> {
  const { ipc } = deps
  const timers = [setTimeout(() => ipc.send('check-for-updates', { isSilent: true }), updateCheckDelayMs)]
  deps.storage.setItem('last-update-check-time', String(deps.now()))

  try {
    await ipc.invoke('window-show')
  } catch (error) {
    console.error('[App] Failed to show the window:', error)
  }
  console.log('[App] Starting initialization...')

  try {
    if ((await ipc.invoke('check-port-occupied')) === true) {
      deps.showPortInUse()
      return timers
    }
  } catch (error) {
    console.error('[App] Failed to check port occupation:', error)
  }

  deps.startServices()

  try {
    await pushSettings(deps, await loadOrCreateSettings(deps))
  } catch (error) {
    console.error('[App] Failed to sync settings:', error)
  }

  try {
    await ipc.invoke('set-file-transfer-window')
  } catch (error) {
    console.error('[App] Failed to set up file transfer:', error)
  }
  ipc.send('renderer-ready')
  timers.push(setTimeout(() => void offerShortcut(deps), shortcutPromptDelayMs))
  return timers
}
