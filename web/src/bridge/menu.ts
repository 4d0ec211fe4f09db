// The application menu. It is built in window "main" from what the window feeds it; the menu bar
// is attached only on macOS, so elsewhere the built model is kept and nothing is drawn.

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

export interface MenuItem {
  label: string
  enabled?: boolean
  // The page event raised, with its payload, or the native call made.
  action?: { event: string; payload?: unknown }
  submenu?: MenuItem[]
}

export const menuLabelLimit = 28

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

const text = (value: unknown) => (typeof value === 'string' ? value : '')

function navigate(path: string, query: Record<string, string> = {}, now = Date.now()) {
  return { event: 'menu-navigate', payload: { path, query: { ...query, t: String(now) } } }
}

function transferItems(transfers: MenuTransfer[], translate: (key: string) => string): MenuItem[] {
  if (transfers.length === 0) return [{ label: translate('暂无传输记录'), enabled: false }]
  const copyLabels: Record<MenuTransferKind, string> = { link: '复制链接', text: '复制文本', image: '复制图片', file: '复制文件' }
  return [
    ...transfers.map((transfer) => {
      const kind = menuTransferKind(transfer)
      const arrow = transfer.direction === 'receive' ? '↓' : '↑'
      const submenu: MenuItem[] = []
      if ((kind === 'file' || kind === 'image') && text(transfer.filePath)) {
        submenu.push({ label: translate('在文件夹中显示'), action: { event: 'show-item-in-folder', payload: transfer.filePath } })
      }
      submenu.push({ label: translate(copyLabels[kind]) })
      submenu.push({ label: translate('查看详情'), action: navigate('/', { action: 'history', transferId: text(transfer.id) }) })
      return { label: `${arrow}  ${shortenMenuLabel(text(transfer.name))}`, submenu }
    }),
    { label: translate('查看全部传输历史…'), action: navigate('/', { action: 'history' }) },
  ]
}

function deviceItems(devices: MenuDevice[], translate: (key: string) => string): MenuItem[] {
  const manage = navigate('/devices', { tab: 'bound' })
  if (devices.length === 0) return [{ label: translate('暂无已绑定设备'), enabled: false }, { label: translate('去绑定设备'), action: manage }]
  return [
    ...devices.map((device) => ({ label: text(device.name), action: navigate('/chat', { deviceId: text(device.id) }) })),
    { label: translate('管理已绑定设备'), action: manage },
  ]
}

export interface MenuFeeds {
  setBoundDevices(devices: unknown): void
  setRecentTransfers(transfers: unknown[]): void
  rebuild(): void
}

export interface MenuService extends MenuFeeds {
  model(): MenuItem[]
}

// The menu service of one window; only "main" builds a menu.
export function createMenuService(windowLabel: string, translate: (key: string) => string): MenuService {
  let boundDevices: MenuDevice[] = []
  let recentTransfers: MenuTransfer[] = []
  let built: MenuItem[] = []

  const build = (): MenuItem[] => {
    const anyOnline = boundDevices.some((device) => device.status === 'online')
    return [
      {
        label: translate('文件'),
        submenu: [
          { label: translate('选择文件传输…'), enabled: anyOnline, action: { event: 'menu-files-selected' } },
          { label: translate('选择文件通过链接分享…'), action: { event: 'menu-files-share-selected' } },
        ],
      },
      {
        label: translate('查看'),
        submenu: [
          { label: translate('通过链接分享'), action: navigate('/', { action: 'share' }) },
          { label: translate('传输历史'), action: navigate('/', { action: 'history' }) },
          { label: translate('消息列表'), action: navigate('/chat') },
          { label: translate('我的收藏'), action: navigate('/favorites') },
        ],
      },
      { label: translate('历史'), submenu: [{ label: translate('传输历史'), submenu: transferItems(recentTransfers, translate) }] },
      {
        label: translate('设备'),
        submenu: [
          { label: translate('已绑定设备'), submenu: deviceItems(boundDevices, translate) },
          { label: translate('发现局域网设备'), action: navigate('/devices', { tab: 'discovered', action: 'scan' }) },
          { label: translate('通过 IP 绑定…'), action: navigate('/devices', { action: 'bind' }) },
          { label: translate('本机详情'), action: navigate('/devices', { action: 'self' }) },
        ],
      },
      {
        label: translate('帮助'),
        submenu: [
          { label: translate('关于{name}').replace('{name}', translate('Ombrelin')), action: { event: 'menu-show-about' } },
          { label: translate('检查更新…'), action: { event: 'tray-action', payload: 'check-update' } },
        ],
      },
    ]
  }

  const service: MenuService = {
    setBoundDevices(devices) {
      boundDevices = Array.isArray(devices) ? (devices as MenuDevice[]) : []
      service.rebuild()
    },
    setRecentTransfers(transfers) {
      recentTransfers = transfers.slice(0, 10) as MenuTransfer[]
      service.rebuild()
    },
    rebuild() {
      if (windowLabel !== 'main') return
      built = build()
    },
    model: () => built,
  }
  return service
}
