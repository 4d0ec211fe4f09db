import { shell } from '@/shell'
import { createDroppedFiles } from '@/shell/droppedFiles'
import { t } from '@/i18n/useLanguage'
import { createBridge, installBridge } from './ipcCompat'
import { menuStoreFeeds } from '@/stores/menu'
import { createUpdater, shellUpdateService } from './updater'
import { createVideoMeta, extractVideoMeta, indexedDbVideoCache } from './videoMeta'

// Installs window.electron, window.api and window.__triggerCompatEvent once per page.
export function installPageBridge(): void {
  if (window.electron) return
  const pageShell = shell()
  const dropped = pageShell.keepDroppedFile ? createDroppedFiles(pageShell.keepDroppedFile) : undefined
  dropped?.install(window)
  const bridge = createBridge({
    shell: pageShell,
    translate: t,
    menu: menuStoreFeeds,
    updater: createUpdater((payload) => window.__triggerCompatEvent('updater-status', payload), shellUpdateService(pageShell)),
    videoMeta: createVideoMeta({
      invokeNative: (channel, ...args) => window.electron.ipcRenderer.invoke(channel, ...args),
      cache: indexedDbVideoCache(),
      extract: (path) => extractVideoMeta(path, { fileUrl: (file) => pageShell.convertFileSrc(file) }),
    }),
    droppedPath: dropped?.pathOf,
  })
  installBridge(window, bridge)
}

export { shellMarker } from './ipcCompat'
