// The update flow as far as this build has it: the update service's address is not configured,
// so a check always finds nothing and there is nothing to download or install.
export type RaiseStatus = (payload: Record<string, unknown>) => void

export interface Updater {
  check(isSilent: boolean): Promise<{ hasUpdate: boolean; version?: string }>
  download(): void
  install(): void
}

export function createUpdater(raise: RaiseStatus): Updater {
  return {
    async check(isSilent) {
      raise({ status: 'checking', isSilent })
      raise({ status: 'not-available', isSilent })
      return { hasUpdate: false }
    },
    download() {
      raise({ status: 'error', message: 'No update available to download.' })
    },
    install() {
      console.error('[Updater] Failed to install/relaunch app:', 'No update available to install.')
      raise({ status: 'error', message: 'No update available to install.' })
    },
  }
}
