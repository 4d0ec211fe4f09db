import { describe, expect, it, vi } from 'vitest'
import { buildMenu, menuTransferKind, shortenMenuLabel, type MenuActions, type MenuItem, type MenuState } from './menu'

const identity = (key: string) => key

function harness(patch: Partial<MenuState> = {}, answers: Record<string, () => unknown> = {}) {
  const raised: Array<[string, unknown]> = []
  const invoked: Array<[string, unknown[]]> = []
  const written: string[] = []
  const opened: string[] = []
  let clock = 1000
  const picks: string[][] = []
  const titles: string[] = []
  const actions: MenuActions = {
    raise: (event, payload) => void raised.push([event, payload]),
    invoke: async (channel, ...args) => {
      invoked.push([channel, args])
      return answers[channel]?.()
    },
    pickFiles: async (title) => {
      titles.push(title)
      return picks.shift() ?? []
    },
    writeText: async (text) => void written.push(text),
    openExternal: (address) => void opened.push(address),
    paste: vi.fn(),
    reloadShareLinks: vi.fn(async () => {}),
    now: () => clock,
  }
  const state: MenuState = { recentTransfers: [], boundDevices: [], shareLinks: [], ownAddress: '0.0.0.0', macOS: false, website: '', ...patch }
  const model = buildMenu(state, identity, actions)
  return { model, actions, raised, invoked, written, opened, picks, titles, tick: (ms: number) => (clock += ms) }
}

// The item at a path of labels through the submenus.
function at(model: MenuItem[], ...labels: string[]): MenuItem {
  let items = model
  let found: MenuItem | undefined
  for (const label of labels) {
    found = items.find((item) => item.label === label)
    if (!found) throw new Error(`no item ${label} in ${items.map((item) => item.label).join(', ')}`)
    items = found.submenu ?? []
  }
  return found!
}

// A menu's items as a line: separators as "---", standard items with their role.
const outline = (item: MenuItem) =>
  (item.submenu ?? []).map((entry) => (entry.separator ? '---' : entry.role ? `${entry.label} [${entry.role}]` : entry.label))

describe('menu labels', () => {
  it.each([
    ['short.txt', 'short.txt'],
    ['a-very-long-file-name-for-testing-menus.mp4', 'a-very-long-…sting-menus.mp4'],
    ['abcdefghijklmnopqrstuvwxyz0123456789', 'abcdefghijklmn…xyz0123456789'],
    ['abcdefghijklmnopqrstuvwxyz.verylongextension', 'abcdefghijklmn…longextension'],
  ])('%s reads %s', (name, label) => {
    expect(shortenMenuLabel(name)).toBe(label)
    expect([...shortenMenuLabel(name)].length).toBeLessThanOrEqual(28)
  })

  it.each([
    [{ type: 'text', content: '  HTTPS://example.org ' }, 'link'],
    [{ type: 'text', content: 'hello' }, 'text'],
    [{ type: 'file', mimeType: 'image/png' }, 'image'],
    [{ type: 'file', mimeType: 'video/mp4' }, 'file'],
  ])('%o is a %s', (transfer, kind) => {
    expect(menuTransferKind(transfer)).toBe(kind)
  })
})

describe('the menus and their items', () => {
  it('on Linux and Windows: no product-name menu, the standard edit and window items, about and update under help', () => {
    const { model } = harness({ website: 'https://maker.example' })
    expect(model.map((menu) => menu.label)).toEqual(['文件', '编辑', '查看', '历史', '设备', '窗口', '帮助'])
    expect(outline(at(model, '编辑'))).toEqual(['撤销 [undo]', '重做 [redo]', '---', '剪切 [cut]', '复制 [copy]', '粘贴 [paste]', '---', '全选 [selectAll]'])
    expect(outline(at(model, '查看'))).toEqual(['通过链接分享', '传输历史', '---', '消息列表', '我的收藏'])
    expect(outline(at(model, '设备'))).toEqual(['已绑定设备', '---', '发现局域网设备', '通过 IP 绑定…', '---', '本机详情'])
    expect(outline(at(model, '窗口'))).toEqual(['最小化 [minimize]', '缩放 [zoom]', '---', '关闭窗口 [close]'])
    expect(outline(at(model, '帮助'))).toEqual(['官方网站', '意见反馈', '---', '关于Ombrelin', '检查更新…'])
    expect(at(model, '文件', '选择文件传输…').accelerator).toBe('CmdOrCtrl+O')
    expect(at(model, '文件', '选择文件通过链接分享…').accelerator).toBe('CmdOrCtrl+Shift+O')
    expect(at(model, '查看', '通过链接分享').accelerator).toBe('CmdOrCtrl+Shift+L')
    expect(at(model, '查看', '传输历史').accelerator).toBe('CmdOrCtrl+Shift+H')
    expect(at(model, '设备', '发现局域网设备').accelerator).toBe('CmdOrCtrl+Shift+R')
  })

  it('on macOS: the product-name menu first, paste and match style, and help without about', async () => {
    const { model, raised, actions } = harness({ macOS: true })
    expect(model[0]!.label).toBe('Ombrelin')
    expect(outline(model[0]!)).toEqual([
      '关于Ombrelin', '检查更新…', '---', '偏好设置…', '---', '服务 [services]', '隐藏Ombrelin [hide]', '隐藏其他 [hideOthers]',
      '显示全部 [showAll]', '---', '退出Ombrelin',
    ])
    expect(at(model, 'Ombrelin', '偏好设置…').accelerator).toBe('Command+,')
    expect(at(model, 'Ombrelin', '退出Ombrelin').accelerator).toBe('CmdOrCtrl+Q')
    await at(model, 'Ombrelin', '退出Ombrelin').choose!()
    await at(model, 'Ombrelin', '偏好设置…').choose!()
    await at(model, '编辑', '粘贴并匹配样式').choose!()
    expect(raised).toEqual([['confirm-quit-request', undefined], ['menu-navigate', { path: '/settings' }]])
    expect(actions.paste).toHaveBeenCalledOnce()
    expect(model.map((menu) => menu.label)).not.toContain('帮助')
    expect(outline(at(harness({ macOS: true, website: 'https://maker.example' }).model, '帮助'))).toEqual(['官方网站', '意见反馈'])
  })

  it('offers the site and feedback links only when the build names a site', async () => {
    expect(outline(at(harness().model, '帮助'))).toEqual(['关于Ombrelin', '检查更新…'])
    const { model, opened } = harness({ website: 'https://maker.example/' })
    await at(model, '帮助', '官方网站').choose!()
    await at(model, '帮助', '意见反馈').choose!()
    expect(opened).toEqual(['https://maker.example/', 'https://maker.example/feedback'])
  })

  it('stamps a navigation with the time it is chosen, so the same item chosen twice navigates twice', async () => {
    const { model, raised, tick } = harness()
    const scan = at(model, '设备', '发现局域网设备')
    await scan.choose!()
    tick(5)
    await scan.choose!()
    expect(raised).toEqual([
      ['menu-navigate', { path: '/devices', query: { tab: 'discovered', action: 'scan', t: '1000' } }],
      ['menu-navigate', { path: '/devices', query: { tab: 'discovered', action: 'scan', t: '1005' } }],
    ])
  })

  it('about and update raise their page events', async () => {
    const { model, raised } = harness()
    await at(model, '帮助', '关于Ombrelin').choose!()
    await at(model, '帮助', '检查更新…').choose!()
    expect(raised).toEqual([['menu-show-about', undefined], ['tray-action', 'check-update']])
  })
})

describe('choosing files', () => {
  it('opens the file dialog, then hands the chosen files to the main window; a cancelled dialog raises nothing', async () => {
    const { model, raised, picks, titles } = harness({ boundDevices: [{ id: 'd', name: 'D', status: 'online' }] })
    const transfer = at(model, '文件', '选择文件传输…')
    expect(transfer.enabled).toBe(true)
    await transfer.choose!()
    picks.push(['/a.txt', '/b.txt'])
    await transfer.choose!()
    picks.push(['/c.zip'])
    await at(model, '文件', '选择文件通过链接分享…').choose!()
    expect(titles).toEqual(['选择要传输的文件', '选择要传输的文件', '选择要分享的文件'])
    expect(raised).toEqual([
      ['menu-files-selected', { filePaths: ['/a.txt', '/b.txt'] }],
      ['menu-files-share-selected', { filePaths: ['/c.zip'] }],
    ])
  })

  it('offers the file transfer only while a bound device is online', () => {
    expect(at(harness({ boundDevices: [{ id: 'd', name: 'D', status: 'offline' }] }).model, '文件', '选择文件传输…').enabled).toBe(false)
  })
})

describe('recent transfers', () => {
  const transfers = [
    { id: 't1', name: 'photo.png', direction: 'receive', type: 'file', mimeType: 'image/png', filePath: '/in/photo.png' },
    { id: 't2', name: 'note', direction: 'send', type: 'text', content: 'hello there' },
    { id: 't3', name: 'site', type: 'text', content: ' https://example.org ' },
    { id: 't4', name: 'lost.bin', type: 'file' },
  ]

  it('lists each with its direction, actions by kind and the way to the whole history', () => {
    const { model } = harness({ recentTransfers: transfers })
    expect(outline(at(model, '历史', '传输历史'))).toEqual(['↓  photo.png', '↑  note', '↑  site', '↑  lost.bin', '---', '查看全部传输历史…'])
    expect(outline(at(model, '历史', '传输历史', '↓  photo.png'))).toEqual(['在文件夹中显示', '复制图片', '---', '查看详情'])
    expect(outline(at(model, '历史', '传输历史', '↑  note'))).toEqual(['复制文本', '---', '查看详情'])
    expect(outline(at(model, '历史', '传输历史', '↑  site'))).toEqual(['复制链接', '---', '查看详情'])
    expect(outline(at(model, '历史', '传输历史', '↑  lost.bin'))).toEqual(['复制文件', '---', '查看详情'])
    expect(at(harness().model, '历史', '传输历史').submenu).toEqual([{ label: '暂无传输记录', enabled: false }])
  })

  it('copies what each holds: the file itself, else its path, the text, the link, the name', async () => {
    const { model, invoked, written } = harness({ recentTransfers: transfers }, { 'copy-file-to-clipboard': () => Promise.reject('no file') })
    await at(model, '历史', '传输历史', '↓  photo.png', '复制图片').choose!()
    await at(model, '历史', '传输历史', '↑  note', '复制文本').choose!()
    await at(model, '历史', '传输历史', '↑  site', '复制链接').choose!()
    await at(model, '历史', '传输历史', '↑  lost.bin', '复制文件').choose!()
    expect(invoked).toEqual([['copy-file-to-clipboard', ['/in/photo.png']]])
    expect(written).toEqual(['/in/photo.png', 'hello there', ' https://example.org ', 'lost.bin'])
  })

  // A refused file dialog or clipboard is written to the console; the item's action still ends.
  it('ends an item whose file dialog or clipboard fails, and logs the failure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { model, actions, raised } = harness({
      recentTransfers: transfers,
      boundDevices: [{ id: 'd', name: 'D', status: 'online' }],
      shareLinks: [{ shareId: 's1', fileName: 'a.zip', url: 'http://10.0.0.5:38888/s/s1', active: true }],
    })
    actions.pickFiles = async () => Promise.reject(new Error('no dialog'))
    actions.writeText = async () => Promise.reject(new Error('no clipboard'))
    await expect(at(model, '文件', '选择文件传输…').choose!()).resolves.toBeUndefined()
    await expect(at(model, '文件', '选择文件通过链接分享…').choose!()).resolves.toBeUndefined()
    await expect(at(model, '历史', '传输历史', '↑  note', '复制文本').choose!()).resolves.toBeUndefined()
    await expect(at(model, '历史', '分享历史', 'a.zip', '复制分享链接').choose!()).resolves.toBeUndefined()
    expect(raised).toEqual([])
    expect(error.mock.calls.map(([text]) => text)).toEqual([
      '[MenuService] select-files failed:',
      '[MenuService] select-files failed:',
      '[MenuService] set-clipboard-content failed:',
      '[MenuService] set-clipboard-content failed:',
    ])
    error.mockRestore()
  })

  it('shows a file in its folder and opens its details in the history', async () => {
    const { model, invoked, raised } = harness({ recentTransfers: transfers })
    await at(model, '历史', '传输历史', '↓  photo.png', '在文件夹中显示').choose!()
    await at(model, '历史', '传输历史', '↓  photo.png', '查看详情').choose!()
    expect(invoked).toEqual([['show-item-in-folder', ['/in/photo.png']]])
    expect(raised).toEqual([['menu-navigate', { path: '/', query: { action: 'history', transferId: 't1', t: '1000' } }]])
  })
})

describe('share links', () => {
  const links = [
    { shareId: 's1', fileName: 'a-very-long-file-name-for-testing-menus.mp4', url: 'http://10.0.0.5:38888/s/s1', active: true },
    { shareId: 's2', fileName: 'b.zip', url: '', active: false },
  ]

  it('copies a link, or one on the own address when it has none', async () => {
    const { model, written } = harness({ shareLinks: links, ownAddress: '192.168.1.7' })
    expect(outline(at(model, '历史', '分享历史'))).toEqual(['a-very-long-…sting-menus.mp4', 'b.zip'])
    await at(model, '历史', '分享历史', 'a-very-long-…sting-menus.mp4', '复制分享链接').choose!()
    await at(model, '历史', '分享历史', 'b.zip', '复制分享链接').choose!()
    expect(written).toEqual(['http://10.0.0.5:38888/s/s1', 'http://192.168.1.7:38888/s/s2'])
    expect(at(harness().model, '历史', '分享历史').submenu).toEqual([{ label: '暂无分享记录', enabled: false }])
  })

  it('pauses or resumes a link, then loads the links again, also when the native side fails', async () => {
    const { model, invoked, actions } = harness({ shareLinks: links }, { 'toggle-share-active': () => Promise.reject('gone') })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(outline(at(model, '历史', '分享历史', 'b.zip'))).toEqual(['复制分享链接', '恢复分享', '---', '查看全部分享'])
    await at(model, '历史', '分享历史', 'a-very-long-…sting-menus.mp4', '暂停分享').choose!()
    expect(invoked).toEqual([['toggle-share-active', ['s1']]])
    expect(actions.reloadShareLinks).toHaveBeenCalledOnce()
    expect(errors).toHaveBeenCalled()
    errors.mockRestore()
  })
})

describe('bound devices', () => {
  it('opens the chat of a device by the name it was given, and leads to the devices page', async () => {
    const { model, raised } = harness({ boundDevices: [{ id: 'd1', name: 'Desk (mine)', status: 'online' }] })
    expect(outline(at(model, '设备', '已绑定设备'))).toEqual(['Desk (mine)', '---', '管理已绑定设备'])
    await at(model, '设备', '已绑定设备', 'Desk (mine)').choose!()
    await at(model, '设备', '已绑定设备', '管理已绑定设备').choose!()
    expect(raised).toEqual([
      ['menu-navigate', { path: '/chat', query: { deviceId: 'd1', t: '1000' } }],
      ['menu-navigate', { path: '/devices', query: { tab: 'bound', t: '1000' } }],
    ])
    const none = harness().model
    expect(outline(at(none, '设备', '已绑定设备'))).toEqual(['暂无已绑定设备', '---', '去绑定设备'])
    expect(at(none, '设备', '已绑定设备', '暂无已绑定设备').enabled).toBe(false)
  })
})
