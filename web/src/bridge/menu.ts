// The application menu. It is built in window "main" from what the window feeds it; the menu bar
// is attached only on macOS, so elsewhere the built model is kept and nothing is drawn. Every item
// acts when it is chosen: a navigation then reads the clock, so choosing it twice navigates twice.
import { feedbackAddress } from '@/utils/makerSite'

export interface MenuTransfer {
  id?: unknown
  name?: unknown
  direction?: unknown
  type?: unknown
  mimeType?: unknown
  content?: unknown
  filePath?: unknown
}

export interface MenuDevice {
  id?: unknown
  name?: unknown
  status?: unknown
}

export interface MenuShareLink {
  shareId: string
  fileName: string
  url: string
  active: boolean
}

// The platform's own items, drawn and run by the platform with the label given.
export type StandardRole =
  | 'services'
  | 'hide'
  | 'hideOthers'
  | 'showAll'
  | 'undo'
  | 'redo'
  | 'cut'
  | 'copy'
  | 'paste'
  | 'selectAll'
  | 'minimize'
  | 'zoom'
  | 'close'

export interface MenuItem {
  label: string
  separator?: boolean
  role?: StandardRole
  accelerator?: string
  enabled?: boolean
  submenu?: MenuItem[]
  choose?: () => Promise<void>
}

// What the items do, given by the page around the menu.
export interface MenuActions {
  // A page-local event for the main window's handlers.
  raise(event: string, payload?: unknown): void
  invoke(channel: string, ...args: unknown[]): Promise<unknown>
  // An open-files dialog (several files, no folders); the chosen paths, none when cancelled.
  pickFiles(title: string): Promise<string[]>
  writeText(text: string): Promise<unknown>
  openExternal(address: string): void
  // The page's own paste command.
  paste(): void
  reloadShareLinks(): Promise<void>
  now(): number
}

export interface MenuState {
  recentTransfers: readonly MenuTransfer[]
  boundDevices: readonly MenuDevice[]
  shareLinks: readonly MenuShareLink[]
  ownAddress: string
  macOS: boolean
  // The maker's site; without one the help menu offers no link to it.
  website: string
}

export const menuLabelLimit = 28
export const recentTransferLimit = 10
export const shareLinkLimit = 8
export const sharePort = 38888

// Shortens a name to 28 characters around an ellipsis, keeping a short extension whole.
export function shortenMenuLabel(text: string, limit = menuLabelLimit): string {
  const chars = [...text]
  if (chars.length <= limit) return text
  const dot = text.lastIndexOf('.')
  const candidate = dot > 0 ? [...text.slice(dot)] : []
  const extension = candidate.length > 0 && candidate.length <= 10 ? candidate : []
  const room = limit - 1 - extension.length
  if (room < 4) return chars.slice(0, limit - 1).join('') + '…'
  const stem = chars.slice(0, chars.length - extension.length)
  const head = stem.slice(0, Math.ceil(room / 2)).join('')
  const tailLength = Math.floor(room / 2)
  const tail = tailLength > 0 ? stem.slice(stem.length - tailLength).join('') : ''
  return `${head}…${tail}${extension.join('')}`
}

export type MenuTransferKind = 'link' | 'text' | 'image' | 'file'

export function menuTransferKind(transfer: MenuTransfer): MenuTransferKind {
  if (transfer.type === 'text') {
    const content = typeof transfer.content === 'string' ? transfer.content.trim() : ''
    return /^https?:\/\//i.test(content) ? 'link' : 'text'
  }
  return typeof transfer.mimeType === 'string' && transfer.mimeType.startsWith('image/') ? 'image' : 'file'
}

// The address a share link is copied as: its own, else one on the own address.
export function shareLinkAddress(link: MenuShareLink, ownAddress: string): string {
  return link.url || `http://${ownAddress}:${sharePort}/s/${link.shareId}`
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')
const separator: MenuItem = { label: '', separator: true }
const logged = (what: string) => (error: unknown) => console.error(`[MenuService] ${what} failed:`, error)

export function buildMenu(state: MenuState, translate: (key: string) => string, actions: MenuActions): MenuItem[] {
  const tr = translate
  const named = (key: string) => tr(key).replace('{name}', tr('Ombrelin'))
  const raising = (event: string, payload?: unknown) => async () => actions.raise(event, payload)
  const navigating =
    (path: string, query: Record<string, string> = {}) =>
    async () =>
      actions.raise('menu-navigate', { path, query: { ...query, t: String(actions.now()) } })
  const item = (key: string, choose: MenuItem['choose'], extra: Partial<MenuItem> = {}): MenuItem => ({ label: tr(key), choose, ...extra })
  const standard = (role: StandardRole, label: string): MenuItem => ({ label, role })
  const pickThen = (title: string, event: string) => async () => {
    const filePaths = await actions.pickFiles(title).catch((error: unknown) => {
      logged('select-files')(error)
      return []
    })
    if (filePaths.length > 0) actions.raise(event, { filePaths })
  }
  const anyOnline = state.boundDevices.some((device) => device.status === 'online')
  const about = item('关于{name}', raising('menu-show-about'), { label: named('关于{name}') })
  const checkUpdate = item('检查更新…', raising('tray-action', 'check-update'))
  const menus: MenuItem[] = []

  if (state.macOS) {
    menus.push({
      label: tr('Ombrelin'),
      submenu: [
        about,
        checkUpdate,
        separator,
        item('偏好设置…', async () => actions.raise('menu-navigate', { path: '/settings' }), { accelerator: 'Command+,' }),
        separator,
        standard('services', tr('服务')),
        standard('hide', named('隐藏{name}')),
        standard('hideOthers', tr('隐藏其他')),
        standard('showAll', tr('显示全部')),
        separator,
        item('退出{name}', raising('confirm-quit-request'), { label: named('退出{name}'), accelerator: 'CmdOrCtrl+Q' }),
      ],
    })
  }
  menus.push(
    {
      label: tr('文件'),
      submenu: [
        item('选择文件传输…', pickThen('选择要传输的文件', 'menu-files-selected'), { enabled: anyOnline, accelerator: 'CmdOrCtrl+O' }),
        item('选择文件通过链接分享…', pickThen('选择要分享的文件', 'menu-files-share-selected'), { accelerator: 'CmdOrCtrl+Shift+O' }),
      ],
    },
    {
      label: tr('编辑'),
      submenu: [
        standard('undo', tr('撤销')),
        standard('redo', tr('重做')),
        separator,
        standard('cut', tr('剪切')),
        standard('copy', tr('复制')),
        standard('paste', tr('粘贴')),
        separator,
        ...(state.macOS ? [item('粘贴并匹配样式', async () => actions.paste(), { accelerator: 'Cmd+Option+Shift+V' })] : []),
        standard('selectAll', tr('全选')),
      ],
    },
    {
      label: tr('查看'),
      submenu: [
        item('通过链接分享', navigating('/', { action: 'share' }), { accelerator: 'CmdOrCtrl+Shift+L' }),
        item('传输历史', navigating('/', { action: 'history' }), { accelerator: 'CmdOrCtrl+Shift+H' }),
        separator,
        item('消息列表', navigating('/chat')),
        item('我的收藏', navigating('/favorites')),
      ],
    },
    {
      label: tr('历史'),
      submenu: [
        { label: tr('传输历史'), submenu: transferItems(state.recentTransfers, tr, actions, navigating) },
        { label: tr('分享历史'), submenu: shareItems(state, tr, actions, navigating) },
      ],
    },
    {
      label: tr('设备'),
      submenu: [
        { label: tr('已绑定设备'), submenu: deviceItems(state.boundDevices, tr, navigating) },
        separator,
        item('发现局域网设备', navigating('/devices', { tab: 'discovered', action: 'scan' }), { accelerator: 'CmdOrCtrl+Shift+R' }),
        item('通过 IP 绑定…', navigating('/devices', { action: 'bind' })),
        separator,
        item('本机详情', navigating('/devices', { action: 'self' })),
      ],
    },
    {
      label: tr('窗口'),
      submenu: [standard('minimize', tr('最小化')), standard('zoom', tr('缩放')), separator, standard('close', tr('关闭窗口'))],
    },
  )
  const help = helpItems(state, item, [about, checkUpdate], actions)
  if (help.length > 0) menus.push({ label: tr('帮助'), submenu: help })
  return menus
}

// The site's two links when the build names a site, then elsewhere than on macOS about and the
// update check, a separator between the groups only when both are there.
function helpItems(state: MenuState, item: (key: string, choose: MenuItem['choose']) => MenuItem, appItems: MenuItem[], actions: MenuActions): MenuItem[] {
  const links = state.website
    ? [
        item('官方网站', async () => actions.openExternal(state.website)),
        item('意见反馈', async () => actions.openExternal(feedbackAddress(state.website))),
      ]
    : []
  const app = state.macOS ? [] : appItems
  return [...links, ...(links.length > 0 && app.length > 0 ? [separator] : []), ...app]
}

type Navigating = (path: string, query?: Record<string, string>) => () => Promise<void>

function transferItems(
  transfers: readonly MenuTransfer[],
  tr: (key: string) => string,
  actions: MenuActions,
  navigating: Navigating,
): MenuItem[] {
  if (transfers.length === 0) return [{ label: tr('暂无传输记录'), enabled: false }]
  const copyLabels: Record<MenuTransferKind, string> = { link: '复制链接', text: '复制文本', image: '复制图片', file: '复制文件' }
  return [
    ...transfers.map((transfer): MenuItem => {
      const kind = menuTransferKind(transfer)
      const path = text(transfer.filePath)
      const name = text(transfer.name)
      const isFile = kind === 'file' || kind === 'image'
      const submenu: MenuItem[] = []
      if (isFile && path) {
        submenu.push({
          label: tr('在文件夹中显示'),
          choose: () => actions.invoke('show-item-in-folder', path).then(() => undefined, logged('show-item-in-folder')),
        })
      }
      const copy = async () => {
        if (isFile && path) {
          try {
            await actions.invoke('copy-file-to-clipboard', path)
            return
          } catch (error) {
            logged('copy-file-to-clipboard')(error)
          }
        }
        await actions.writeText(isFile ? path || name : text(transfer.content) || name).catch(logged('set-clipboard-content'))
      }
      submenu.push({ label: tr(copyLabels[kind]), choose: copy })
      submenu.push(separator)
      submenu.push({ label: tr('查看详情'), choose: navigating('/', { action: 'history', transferId: text(transfer.id) }) })
      const arrow = transfer.direction === 'receive' ? '↓' : '↑'
      return { label: `${arrow}  ${shortenMenuLabel(name)}`, submenu }
    }),
    separator,
    { label: tr('查看全部传输历史…'), choose: navigating('/', { action: 'history' }) },
  ]
}

function shareItems(state: MenuState, tr: (key: string) => string, actions: MenuActions, navigating: Navigating): MenuItem[] {
  if (state.shareLinks.length === 0) return [{ label: tr('暂无分享记录'), enabled: false }]
  return state.shareLinks.map((link) => ({
    label: shortenMenuLabel(link.fileName),
    submenu: [
      {
        label: tr('复制分享链接'),
        choose: async () => void (await actions.writeText(shareLinkAddress(link, state.ownAddress)).catch(logged('set-clipboard-content'))),
      },
      {
        label: tr(link.active ? '暂停分享' : '恢复分享'),
        choose: async () => {
          await actions.invoke('toggle-share-active', link.shareId).catch(logged('toggle-share-active'))
          await actions.reloadShareLinks()
        },
      },
      separator,
      { label: tr('查看全部分享'), choose: navigating('/', { action: 'share' }) },
    ],
  }))
}

function deviceItems(devices: readonly MenuDevice[], tr: (key: string) => string, navigating: Navigating): MenuItem[] {
  const manage = navigating('/devices', { tab: 'bound' })
  if (devices.length === 0) {
    return [{ label: tr('暂无已绑定设备'), enabled: false }, separator, { label: tr('去绑定设备'), choose: manage }]
  }
  return [
    ...devices.map((device) => ({ label: text(device.name), choose: navigating('/chat', { deviceId: text(device.id) }) })),
    separator,
    { label: tr('管理已绑定设备'), choose: manage },
  ]
}

export interface MenuFeeds {
  setBoundDevices(devices: unknown): void
  setRecentTransfers(transfers: unknown[]): void
  rebuild(): void
}
