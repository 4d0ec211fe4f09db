import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { cardLine, createSendStates, expandedSize, heading, menuEntries, newRequestId, readProgress, shownOrder, toWidgetDevice, type MenuTarget, type WidgetDevice } from './widget'

describe('sizes and names', () => {
  it.each([
    [0, 247],
    [1, 247],
    [4, 247],
    [5, 308],
    [9, 308],
  ])('%i devices give a panel %i px high', (count, height) => {
    expect(expandedSize(count)).toEqual({ width: 320, height })
  })

  it('a request id is "widget-", the time and six base-36 characters', () => {
    expect(newRequestId(1700000000000, () => 0.5)).toBe('widget-1700000000000-iiiiii')
    expect(newRequestId()).toMatch(/^widget-\d+-[0-9a-z]{6}$/)
  })

  it('maps a stored device, preferring the remembered status and defaulting the port', () => {
    const remembered = new Map([['b', 'online' as const]])
    expect(toWidgetDevice({ id: 'a', name: 'A', remark: '  ', status: 'online', port: 'x' }, remembered)).toEqual({
      id: 'a', name: 'A', type: '', platform: '', model: '', ip: '', port: 38888, status: 'online',
    })
    expect(toWidgetDevice({ id: 'b', remark: ' Desk ', status: 'offline', port: 4000 }, remembered)).toMatchObject({ remark: 'Desk', status: 'online', port: 4000 })
    expect(toWidgetDevice({ name: 'no id' }, remembered)).toBeNull()
  })

  it('shows online devices first, each group in list order', () => {
    const device = (id: string, status: 'online' | 'offline') => ({ id, status }) as WidgetDevice
    expect(shownOrder([device('a', 'offline'), device('b', 'online'), device('c', 'offline'), device('d', 'online')]).map((d) => d.id)).toEqual(['b', 'd', 'a', 'c'])
  })
})

describe('titles and card lines', () => {
  const base = { sheetOpen: false, dragging: false, pending: [] as string[], online: 1, total: 3 }
  it.each([
    [{ ...base, sheetOpen: true, dragging: true }, '剪贴板文件', '确认发送至目标设备'],
    [{ ...base, dragging: true, pending: ['a'] }, '拖拽发送文件', '拖到设备卡片上松开即可发送'],
    [{ ...base, pending: ['C:\\x\\one.txt'] }, '已选择 {count} 个文件', 'one.txt'],
    [{ ...base, pending: ['/a', '/b'] }, '已选择 {count} 个文件', '点击目标设备卡片直接发送'],
    [{ ...base, total: 0, online: 0 }, '快速发送', '未绑定设备'],
    [base, '快速发送', '{online}/{total} 在线设备'],
  ])('%j', (input, title, subtitle) => {
    const shown = heading(input)
    expect(shown.title[0]).toBe(title)
    expect(Array.isArray(shown.subtitle) ? shown.subtitle[0] : shown.subtitle.text).toBe(subtitle)
  })

  it.each([
    [{ send: { status: 'sending' as const, progress: 12, requestId: 'r', cancellable: false, transferIds: [] }, online: true, dropTarget: true, pending: 0 }, '发送中 · {progress}%'],
    [{ online: false, dropTarget: true, pending: 2 }, '离线'],
    [{ online: true, dropTarget: true, pending: 2 }, '释放发送'],
    [{ online: true, dropTarget: false, pending: 2 }, '点击发送 {count} 个文件'],
    [{ online: true, dropTarget: false, pending: 0 }, '在线'],
  ])('card %j reads %s', (input, line) => {
    expect(cardLine(input)[0]).toBe(line)
  })
})

describe('send states', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('takes progress only for its own request and not while cancelling; a cancel ends as cancelled', () => {
    const sends = createSendStates()
    sends.start('d', 'r1')
    expect(sends.inFlight).toBe('d')
    expect(sends.progress({ requestId: 'stale', deviceId: 'd', progress: 50 })).toBe(false)
    expect(sends.progress({ requestId: 'r1', deviceId: 'd', progress: 30, transferIds: ['t1'] })).toBe(true)
    expect(sends.states.get('d')).toMatchObject({ status: 'sending', progress: 30, cancellable: true, transferIds: ['t1'] })
    expect(sends.cancelling('d')).toBeDefined()
    expect(sends.progress({ requestId: 'r1', deviceId: 'd', progress: 90 })).toBe(false)
    expect(sends.states.get('d')).toMatchObject({ status: 'cancelling', progress: 30 })
    expect(sends.result({ requestId: 'other', deviceId: 'd', ok: false, cancelled: true })).toBeUndefined()
    expect(sends.result({ requestId: 'r1', deviceId: 'd', ok: false, cancelled: true })).toBe('cancelled')
    expect(sends.inFlight).toBeNull()
  })

  it('a text send is never cancellable', () => {
    const sends = createSendStates()
    sends.start('d', 'r')
    sends.progress({ requestId: 'r', deviceId: 'd', progress: 12 })
    expect(sends.cancelling('d')).toBeUndefined()
  })

  it('a result shows for 1900 ms, also while another card sends; a new state cancels the removal', () => {
    const sends = createSendStates()
    sends.start('a', 'r1')
    sends.result({ requestId: 'r1', deviceId: 'a', ok: true, cancelled: false })
    expect(sends.states.get('a')).toMatchObject({ status: 'success', progress: 100 })
    vi.advanceTimersByTime(1000)
    sends.start('b', 'r2')
    vi.advanceTimersByTime(899)
    expect(sends.states.has('a')).toBe(true)
    vi.advanceTimersByTime(1)
    expect(sends.states.has('a')).toBe(false)
    sends.result({ requestId: 'r2', deviceId: 'b', ok: false, cancelled: false })
    vi.advanceTimersByTime(1000)
    sends.start('b', 'r3')
    vi.advanceTimersByTime(5000)
    expect(sends.states.get('b')).toMatchObject({ status: 'sending', requestId: 'r3' })
  })

  it('a failed cancel goes back to sending', () => {
    const sends = createSendStates()
    sends.start('d', 'r')
    sends.progress({ requestId: 'r', deviceId: 'd', progress: 40, transferIds: ['t'] })
    sends.cancelling('d')
    sends.cancelFailed('d')
    expect(sends.states.get('d')).toMatchObject({ status: 'sending', cancellable: true })
  })

  it('reads progress messages defensively', () => {
    expect(readProgress({ requestId: 'r', deviceId: 'd', progress: 140.2 })).toEqual({ requestId: 'r', deviceId: 'd', progress: 100 })
    expect(readProgress({ requestId: 'r' })).toBeNull()
  })
})

describe('menus', () => {
  const keys = (target: MenuTarget) => menuEntries(target).map((entry) => (entry === 'separator' ? '-' : entry.key))
  const card = { kind: 'card', online: true, cancellable: false, busy: false } as const
  it.each([
    ['the orb', { kind: 'orb' }, ['展开', '-', '显示主窗口', '关闭悬浮球', '退出Ombrelin']],
    ['the panel', { kind: 'panel' }, ['收起', '-', '显示主窗口', '关闭悬浮球', '退出Ombrelin']],
    ['an idle online card', card, ['选择文件发送', '从剪贴板发送', '-', '设备详情', '-', '缩小悬浮窗', '关闭悬浮球']],
    ['a card sending cancellably', { ...card, cancellable: true, busy: true }, ['取消传输', '-', '设备详情', '-', '缩小悬浮窗', '关闭悬浮球']],
    ['a card while another sends', { ...card, busy: true }, ['设备详情', '-', '缩小悬浮窗', '关闭悬浮球']],
    ['an offline card', { ...card, online: false }, ['设备详情', '-', '缩小悬浮窗', '关闭悬浮球']],
  ] as Array<[string, MenuTarget, string[]]>)('%s', (_name, target, expected) => {
    expect(keys(target)).toEqual(expected)
  })

})
