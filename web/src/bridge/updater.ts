import { ShellCommand, type Shell } from '@/shell'

// The update flow of the pages. The shell's updater checks the update service (none is
// configured by default: then a check finds nothing), downloads, and installs only a package
// whose signature verifies against the key built into the program.
export type RaiseStatus = (payload: Record<string, unknown>) => void

export interface FoundUpdate {
  version: string
  notes: string
}

// "Started" {contentLength?}, "Progress" {chunkLength, contentLength?}, "Finished".
export interface DownloadEvent {
  event: 'Started' | 'Progress' | 'Finished'
  contentLength?: number
  chunkLength?: number
}

export interface UpdateService {
  check(target: string): Promise<FoundUpdate | null>
  download(onEvent: (event: DownloadEvent) => void): Promise<void>
  install(): Promise<void>
  restart(): Promise<void>
}

export interface Updater {
  check(isSilent: boolean): Promise<{ hasUpdate: boolean; version?: string }>
  download(): void
  install(): void
}

const noPackage = 'No update available to download.'

export const noUpdateService: UpdateService = {
  check: async () => null,
  download: async () => Promise.reject(noPackage),
  install: async () => Promise.reject('No update available to install.'),
  restart: async () => {},
}

function asFoundUpdate(answer: unknown): FoundUpdate | null {
  if (!answer || typeof answer !== 'object') return null
  const { version, notes } = answer as { version?: unknown; notes?: unknown }
  if (typeof version !== 'string' || !version) return null
  return { version, notes: typeof notes === 'string' ? notes : '' }
}

export function shellUpdateService(shell: Shell): UpdateService {
  return {
    async check(target) {
      return asFoundUpdate(await shell.invokeCommand(ShellCommand.updaterCheck, { target }))
    },
    async download(onEvent) {
      const unlisten = await shell.listen('updater-download', (payload) => onEvent(payload as DownloadEvent))
      try {
        await shell.invokeCommand(ShellCommand.updaterDownload, {})
      } finally {
        unlisten()
      }
    },
    async install() {
      await shell.invokeCommand(ShellCommand.updaterInstall, {})
    },
    async restart() {
      await shell.invokeCommand(ShellCommand.restart, {})
    },
  }
}

export function updatePlatformTarget(userAgent: string): string {
  const lowered = userAgent.toLowerCase()
  if (lowered.includes('mac')) return 'mac-qelvo'
  if (lowered.includes('win')) return 'windows-qelvo'
  return 'linux-qelvo'
}

export function updateLanguageParam(setting: string, browserLanguage: string): string {
  let language = setting
  if (language === 'system') {
    const lowered = browserLanguage.toLowerCase()
    if (/tw|hk|hant/.test(lowered)) language = 'zh-Hant'
    else if (lowered.startsWith('zh')) language = 'zh-Hans'
    else language = 'en'
  }
  if (['zh-CN', 'zh', 'zh-Hans'].includes(language)) return 'zh-Hans'
  if (['zh-TW', 'zh-HK', 'zh-Hant'].includes(language)) return 'zh-Hant'
  return 'en'
}

function settingsLanguage(): string {
  try {
    const settings = JSON.parse(localStorage.getItem('app-settings') ?? '{}') as { language?: unknown }
    return typeof settings.language === 'string' ? settings.language : 'system'
  } catch (error) {
    console.error('[Compat] Failed to read app language settings:', error)
    return 'system'
  }
}

// Negative, zero or positive as version a is older, the same or newer than b; "v1.2" equals "1.2.0".
export function compareVersions(a: string, b: string): number {
  const parts = (version: string) => version.replace(/^[vV]/, '').split('.').map((part) => Number(part) || 0)
  const left = parts(a)
  const right = parts(b)
  for (let index = 0; index < Math.max(left.length, right.length); index += 1) {
    const difference = (left[index] ?? 0) - (right[index] ?? 0)
    if (difference !== 0) return difference
  }
  return 0
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error))

export function createUpdater(raise: RaiseStatus, service: UpdateService = noUpdateService): Updater {
  let pending: FoundUpdate | undefined

  return {
    async check(isSilent) {
      raise({ status: 'checking', isSilent })
      try {
        const target = `${updatePlatformTarget(navigator.userAgent)}&lang=${updateLanguageParam(settingsLanguage(), navigator.language)}`
        console.log('[Updater] Checking for update using custom target platform:', target)
        const found = await service.check(target)
        if (!found) {
          raise({ status: 'not-available', isSilent })
          return { hasUpdate: false }
        }
        pending = found
        raise({ status: 'available', version: found.version, notes: found.notes, isSilent })
        return { hasUpdate: true, version: found.version }
      } catch (error) {
        console.error('[Updater] Failed to check for update:', error)
        raise({ status: 'error', message: messageOf(error), isSilent })
        return { hasUpdate: false }
      }
    },
    download() {
      const update = pending
      if (!update) {
        raise({ status: 'error', message: noPackage })
        return
      }
      raise({ status: 'downloading', percent: 0 })
      let total = 0
      let received = 0
      const onEvent = (event: DownloadEvent) => {
        if (event.event === 'Started') {
          total = event.contentLength ?? 0
          received = 0
          raise({ status: 'downloading', percent: 0 })
        } else if (event.event === 'Progress') {
          if (event.contentLength && event.contentLength > 0) total = event.contentLength
          received += event.chunkLength ?? 0
          const percent = total > 0 ? Math.min(99, Math.max(0, Math.round((received / total) * 100))) : 0
          raise({ status: 'downloading', percent })
        } else if (event.event === 'Finished') {
          raise({ status: 'downloaded', version: update.version })
        }
      }
      service.download(onEvent).catch((error) => {
        console.error('[Updater] Failed to download update:', error)
        raise({ status: 'error', message: messageOf(error) })
      })
    },
    // Installs the update a check found, when there is one, then restarts the program.
    install() {
      const found = pending
      const run = async () => {
        if (found) await service.install()
        await service.restart()
      }
      run().catch((error) => {
        console.error('[Updater] Failed to install/relaunch app:', messageOf(error))
        raise({ status: 'error', message: messageOf(error) })
      })
    },
  }
}
