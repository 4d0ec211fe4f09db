import { shallowRef } from 'vue'
import { defineStore, getActivePinia } from 'pinia'
import { pageBridge } from '@/bridge/pageBridge'
import { createMenuService, shortenMenuLabel, type MenuFeeds, type MenuItem } from '@/bridge/menu'
import { translateText } from '@/i18n/useLanguage'
import { defaultPeerPort } from '@/utils/peerProtocol'
import { isRecord } from './shared'

export interface MenuShareLink {
  shareId: string
  fileName: string
  url: string
  active: boolean
}

export const menuShareLinkLimit = 8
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

// The address a share link is copied as: its own, else one on the own address.
export function shareLinkAddress(link: MenuShareLink, ownAddress: string): string {
  return link.url || `http://${ownAddress}:${defaultPeerPort}/s/${link.shareId}`
}

function shareHistoryItems(links: MenuShareLink[], ownAddress: string, translate: (key: string) => string): MenuItem[] {
  if (links.length === 0) return [{ label: translate('暂无分享记录'), enabled: false }]
  const allShares = { event: 'menu-navigate', payload: { path: '/', query: { action: 'share', t: String(Date.now()) } } }
  return links.map((link) => ({
    label: shortenMenuLabel(link.fileName),
    submenu: [
      { label: translate('复制分享链接'), action: { event: 'copy-share-link', payload: shareLinkAddress(link, ownAddress) } },
      { label: translate(link.active ? '暂停分享' : '恢复分享'), action: { event: 'toggle-share-active', payload: link.shareId } },
      { label: translate('查看全部分享'), action: allShares },
    ],
  }))
}

// What the application menu is built from, fed by the main window through the bridge: recent
// transfers, bound devices, share links and the own address. Only window "main" builds a menu.
export const useMenuStore = defineStore('menu', () => {
  const bridge = pageBridge()
  const main = bridge.windowLabel === 'main'
  const service = createMenuService(bridge.windowLabel, translateText)
  const shareLinks = shallowRef<MenuShareLink[]>([])
  const ownAddress = shallowRef('0.0.0.0')
  const model = shallowRef<MenuItem[]>([])
  let shareLinksStarted = false

  function rebuild(): void {
    service.rebuild()
    const built = service.model()
    const history = built.find((item) => item.label === translateText('历史'))
    if (history?.submenu) {
      history.submenu = [
        ...history.submenu.filter((item) => item.label !== translateText('分享历史')),
        { label: translateText('分享历史'), submenu: shareHistoryItems(shareLinks.value, ownAddress.value, translateText) },
      ]
    }
    model.value = main ? [...built] : []
  }

  function setBoundDevices(devices: unknown): void {
    service.setBoundDevices(devices)
    rebuild()
  }

  function setRecentTransfers(transfers: unknown[]): void {
    service.setRecentTransfers(transfers)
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

  async function toggleShareActive(shareId: string): Promise<void> {
    try {
      await bridge.invoke('toggle-share-active', shareId)
    } catch (error) {
      console.error('[MenuService] toggle-share-active failed:', error)
    }
    await loadShareLinks()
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

  rebuild()
  if (main) setTimeout(() => void startShareLinks(), shareLinksDelayMs)

  return { shareLinks, ownAddress, model, rebuild, setBoundDevices, setRecentTransfers, loadShareLinks, toggleShareActive, startShareLinks }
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
