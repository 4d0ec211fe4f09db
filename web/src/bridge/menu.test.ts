import { describe, expect, it } from 'vitest'
import { createMenuService, menuTransferKind, shortenMenuLabel } from './menu'

const identity = (key: string) => key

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

describe('menu service', () => {
  it('keeps the first 10 recent transfers', () => {
    const menu = createMenuService('main', identity)
    menu.setRecentTransfers(Array.from({ length: 15 }, (_, index) => ({ id: String(index), name: `f${index}` })))
    const history = menu.model().find((item) => item.label === '历史')?.submenu?.[0]?.submenu ?? []
    expect(history).toHaveLength(11)
    expect(history.at(-1)?.label).toBe('查看全部传输历史…')
  })

  it('builds nothing outside the main window', () => {
    const menu = createMenuService('about', identity)
    menu.setBoundDevices([{ id: 'd', name: 'D', status: 'online' }])
    expect(menu.model()).toEqual([])
  })

  it('offers the file transfer only while a bound device is online', () => {
    const menu = createMenuService('main', identity)
    const transferItem = () => menu.model()[0]?.submenu?.[0]
    menu.setBoundDevices([{ id: 'd', name: 'D', status: 'offline' }])
    expect(transferItem()?.enabled).toBe(false)
    menu.setBoundDevices([{ id: 'd', name: 'D', status: 'online' }])
    expect(transferItem()?.enabled).toBe(true)
  })
})
