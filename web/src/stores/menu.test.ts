import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useRecordingBridge, flushPromises, type RecordingBridge } from '@/test/recordingBridge'
import type { MenuItem } from '@/bridge/menu'
import { language } from '@/i18n/useLanguage'
import { menuStoreFeeds, shareLinksDelayMs, useMenuStore } from './menu'

let bridge: RecordingBridge

beforeEach(() => {
  bridge = useRecordingBridge()
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
  language.currentLanguage.value = 'system'
  language.systemLanguage.value = 'zh-CN'
})

const submenu = (items: MenuItem[], label: string) => items.find((item) => item.label === label)?.submenu ?? []
const shareHistory = (model: MenuItem[]) => submenu(submenu(model, '历史'), '分享历史')

function link(index: number, patch: Record<string, unknown> = {}) {
  return { shareId: `s${index}`, fileName: `file-${index}.zip`, url: `http://10.0.0.5:38888/s/s${index}`, active: true, ...patch }
}

async function startedMenu() {
  const menu = useMenuStore()
  vi.advanceTimersByTime(shareLinksDelayMs)
  await flushPromises(10)
  return menu
}

describe('menu store', () => {
  it('loads the share links a second after the main window starts, at most 8, and follows their updates', async () => {
    bridge.answer('get-current-device', { ip: '192.168.1.7' })
    bridge.answer('get-share-links', { success: true, shares: Array.from({ length: 10 }, (_, index) => link(index)) })
    const menu = useMenuStore()
    expect(shareHistory(menu.model)).toEqual([{ label: '暂无分享记录', enabled: false }])
    vi.advanceTimersByTime(shareLinksDelayMs - 1)
    await flushPromises()
    expect(bridge.calls('get-share-links')).toHaveLength(0)
    vi.advanceTimersByTime(1)
    await flushPromises(10)
    expect(shareHistory(menu.model).map((item) => item.label)).toEqual(Array.from({ length: 8 }, (_, index) => `file-${index}.zip`))

    bridge.answer('get-share-links', { success: true, shares: [link(1, { url: '', active: false })] })
    bridge.emit('share-list-updated')
    await flushPromises(10)
    const [only] = shareHistory(menu.model)
    expect(only!.submenu!.filter((item) => !item.separator).map((item) => item.label)).toEqual(['复制分享链接', '恢复分享', '查看全部分享'])
    await only!.submenu![0]!.choose!()
    expect(bridge.calls('set-clipboard-content')).toEqual([['http://192.168.1.7:38888/s/s1']])
  })

  it.each([
    ['a failed load', () => Promise.reject(new Error('boom'))],
    ['an unsuccessful reply', () => ({ success: false })],
  ])('%s keeps the links shown before', async (_name, answer) => {
    bridge.answer('get-share-links', { success: true, shares: [link(1)] })
    const menu = await startedMenu()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.answer('get-share-links', answer)
    await menu.loadShareLinks()
    expect(menu.shareLinks.map((item) => item.shareId)).toEqual(['s1'])
    errors.mockRestore()
  })

  it('pausing a share from its item asks the native side and shows the reloaded state', async () => {
    bridge.answer('get-share-links', { success: true, shares: [link(1)] })
    const menu = await startedMenu()
    const pause = submenu(shareHistory(menu.model), 'file-1.zip')[1]!
    expect(pause.label).toBe('暂停分享')
    bridge.answer('get-share-links', { success: true, shares: [link(1, { active: false })] })
    await pause.choose!()
    expect(bridge.calls('toggle-share-active')).toEqual([['s1']])
    expect(submenu(shareHistory(menu.model), 'file-1.zip')[1]!.label).toBe('恢复分享')
  })

  it('takes the bridge feeds: the first 10 transfers, and the file transfer while a device is online', async () => {
    const menu = await startedMenu()
    menuStoreFeeds.setRecentTransfers(Array.from({ length: 15 }, (_, index) => ({ id: `t${index}`, name: `f${index}.pdf`, direction: 'receive' })))
    menuStoreFeeds.setBoundDevices([{ id: 'd1', name: 'Pixel', status: 'online' }])
    const history = submenu(submenu(menu.model, '历史'), '传输历史')
    expect(history.filter((item) => item.submenu).map((item) => item.label)).toEqual(Array.from({ length: 10 }, (_, index) => `↓  f${index}.pdf`))
    expect(submenu(menu.model, '文件')[0]!.enabled).toBe(true)
  })

  it('choosing "选择文件传输…" opens the file dialog and hands the chosen files to the main window', async () => {
    const menu = await startedMenu()
    menuStoreFeeds.setBoundDevices([{ id: 'd1', name: 'Pixel', status: 'online' }])
    const heard: unknown[] = []
    bridge.on('menu-files-selected', (payload) => heard.push(payload))
    bridge.answer('select-files', { canceled: false, filePaths: ['/home/u/a.txt'] })
    await submenu(menu.model, '文件')[0]!.choose!()
    expect(bridge.calls('select-files')).toEqual([[{ title: '选择要传输的文件' }]])
    expect(heard).toEqual([{ filePaths: ['/home/u/a.txt'] }])

    bridge.answer('select-files', { canceled: true, filePaths: [] })
    await submenu(menu.model, '文件')[0]!.choose!()
    expect(heard).toHaveLength(1)
  })

  it.each([
    ['the user picks English here or in another window', () => (language.currentLanguage.value = 'en')],
    ['the system locale turns out English', () => (language.systemLanguage.value = 'en')],
  ])('is built again in English when %s', async (_name, change) => {
    const menu = await startedMenu()
    expect(menu.model.map((item) => item.label)).toContain('文件')
    change()
    await flushPromises()
    expect(menu.model.map((item) => item.label)).toContain('Files')
    expect(submenu(menu.model, 'Help').map((item) => item.label)).toContain('Check for Updates…')
  })

  it('outside the main window builds no menu and loads nothing', async () => {
    bridge.windowLabel = 'chatPopup_d1'
    const menu = await startedMenu()
    menuStoreFeeds.setBoundDevices([{ id: 'd1', name: 'Pixel', status: 'online' }])
    expect(menu.model).toEqual([])
    expect(bridge.invoked).toEqual([])
    expect(bridge.listenerCount('share-list-updated')).toBe(0)
  })
})
