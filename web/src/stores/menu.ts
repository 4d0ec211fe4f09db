import { shallowRef, watch } from 'vue'
import { defineStore, getActivePinia } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import { buildMenu, recentTransferLimit, shareLinkLimit, type MenuActions, type MenuDevice, type MenuFeeds, type MenuItem, type MenuShareLink, type MenuTransfer } from '@/bridge/menu'
import { language, translateText } from '@/i18n/useLanguage'
import { makerWebsite } from '@/utils/makerSite'
import { isRecord } from './shared'

export type { MenuShareLink }
export const menuShareLinkLimit = shareLinkLimit
// The share links are first loaded this long after the main window loads.
export const shareLinksDelayMs = 1000

function asShareLink(value: unknown): MenuShareLink | undefined {
  if (!isRecord(value) || typeof value.shareId !== 'string') return undefined
  return {
    shareId: value.shareId,
    fileName: typeof value.fileName === 'string' ? value.fileName : '',
    url: typeof value.url === 'string' ? value.url : '',
    active: value.active === true,
  }
}

function pickedPaths(reply: unknown): string[] {
  if (!isRecord(reply) || reply.canceled === true || !Array.isArray(reply.filePaths)) return []
  return reply.filePaths.filter((path): path is string => typeof path === 'string' && path !== '')
}

// The application menu of window "main": fed by the main window through the bridge (recent
// transfers, bound devices), with the share links and the own address it loads itself, rebuilt in
// the language in effect whenever that changes. Other windows build no menu.
export const useMenuStore = defineStore('menu', () => {
  const bridge = pageBridge()
  const main = bridge.windowLabel === 'main'
  const macOS = typeof navigator !== 'undefined' && navigator.userAgent.toLowerCase().includes('mac')
  const recentTransfers = shallowRef<MenuTransfer[]>([])
  const boundDevices = shallowRef<MenuDevice[]>([])
  const shareLinks = shallowRef<MenuShareLink[]>([])
  const ownAddress = shallowRef('0.0.0.0')
  const model = shallowRef<MenuItem[]>([])
  let shareLinksStarted = false

  const actions: MenuActions = {
    raise: (event, payload) => bridge.raise(event, payload),
    invoke: (channel, ...args) => bridge.invoke(channel, ...args),
    pickFiles: async (title) => pickedPaths(await bridge.invoke('select-files', { title })),
    writeText: (text) => bridge.invoke('set-clipboard-content', text),
    openExternal: (address) => bridge.send('open-external', address),
    paste: () => void document.execCommand('paste'),
    reloadShareLinks: () => loadShareLinks(),
    now: () => Date.now(),
  }

  function rebuild(): void {
    if (!main) return
    try {
      model.value = buildMenu(
        {
          recentTransfers: recentTransfers.value,
          boundDevices: boundDevices.value,
          shareLinks: shareLinks.value,
          ownAddress: ownAddress.value,
          macOS,
          website: makerWebsite,
        },
        translateText,
        actions,
      )
    } catch (error) {
      console.error('[MenuService] rebuild failed:', error)
    }
  }

  function setBoundDevices(devices: unknown): void {
    boundDevices.value = Array.isArray(devices) ? devices.filter(isRecord) : []
    rebuild()
  }

  function setRecentTransfers(transfers: unknown[]): void {
    recentTransfers.value = transfers.filter(isRecord).slice(0, recentTransferLimit)
    rebuild()
  }

  async function loadShareLinks(): Promise<void> {
    try {
      const reply = await bridge.invoke('get-share-links')
      if (!isRecord(reply) || reply.success !== true || !Array.isArray(reply.shares)) return
      shareLinks.value = reply.shares
        .map(asShareLink)
        .filter((link): link is MenuShareLink => link !== undefined)
        .slice(0, menuShareLinkLimit)
      rebuild()
    } catch (error) {
      console.error('[MenuService] Failed to load share links:', error)
    }
  }

  // The own address, the share links and their updates: once, in the main window.
  async function startShareLinks(): Promise<void> {
    if (!main || shareLinksStarted) return
    shareLinksStarted = true
    try {
      const device = await bridge.invoke('get-current-device')
      if (isRecord(device) && typeof device.ip === 'string' && device.ip) ownAddress.value = device.ip
    } catch (error) {
      console.error('[MenuService] get-current-device failed:', error)
    }
    bridge.on('share-list-updated', () => void loadShareLinks())
    await loadShareLinks()
  }

  // The labels are translated when the menu is built: a change of the language in effect (the
  // user's choice here or in another window, or the system's locale) builds it again.
  watch(language.resolvedLanguage, rebuild)
  rebuild()
  if (main) setTimeout(() => void startShareLinks(), shareLinksDelayMs)

  return { shareLinks, ownAddress, model, rebuild, setBoundDevices, setRecentTransfers, loadShareLinks, startShareLinks }
})

// The bridge's menu feeds, answered by the page's menu store once the page's stores exist; a feed
// that comes before is dropped (the main window feeds again after its start).
export const menuStoreFeeds: MenuFeeds = {
  setBoundDevices: (devices) => {
    if (getActivePinia()) useMenuStore().setBoundDevices(devices)
  },
  setRecentTransfers: (transfers) => {
    if (getActivePinia()) useMenuStore().setRecentTransfers(transfers)
  },
  rebuild: () => {
    if (getActivePinia()) useMenuStore().rebuild()
  },
}
