import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises as flushAll, mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { useRecordingBridge, flushPromises, type RecordingBridge } from '@/test/recordingBridge'
import { useTransferStore, type TransferRecord } from '@/stores/transfers'
import SendFailedIcon from '../SendFailedIcon/SendFailedIcon.vue'
import TransferNotifier from './TransferNotifier.vue'

let bridge: RecordingBridge
let router: Router
let wrapper: VueWrapper | undefined

function record(id: string, patch: Partial<TransferRecord> = {}): TransferRecord {
  return {
    id,
    type: 'file',
    name: `${id}.pdf`,
    size: 2048,
    mimeType: 'application/pdf',
    status: 'uploading',
    progress: 0,
    speed: 0,
    deviceId: 'd1',
    deviceName: 'Pixel',
    direction: 'send',
    filePath: `/home/me/${id}.pdf`,
    timestamp: new Date(),
    ...patch,
  }
}

async function mountNotifier() {
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { template: '<div />' } }] })
  const store = useTransferStore()
  await store.started
  wrapper = mount(TransferNotifier, { global: { plugins: [router] }, attachTo: document.body })
  return store
}

const card = (id: string) => wrapper!.find(`[data-transfer-id="${id}"]`)
const settle = async () => {
  await flushPromises()
  await nextTick()
}

beforeEach(() => {
  bridge = useRecordingBridge()
  vi.useFakeTimers()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('TransferNotifier', { timeout: 30_000 }, () => {
  it('follows a sent file from its first progress to done, then leaves after three seconds', async () => {
    const store = await mountNotifier()
    store.addTransfer(record('t1'))
    await settle()
    expect(card('t1').classes()).toEqual(expect.arrayContaining(['ombrelin-transfer-notify', 'ombrelin-notify-send']))
    expect(card('t1').text()).toContain('发送至 Pixel')
    expect(card('t1').find('.transfer-notify__pill').text()).toBe('发送')

    store.updateProgress('t1', 42.6, 2048)
    bridge.emit('transfer-progress', { id: 't1', progress: 42.6, speed: 2048, status: 'transferring' })
    await settle()
    expect(card('t1').find('.transfer-notify__figures').text()).toContain('43%')
    expect(card('t1').find('.transfer-notify__fill').attributes('style')).toContain('width: 42.6%')

    store.updateTransfer('t1', { status: 'completed', progress: 100 })
    bridge.emit('transfer-progress', { id: 't1', status: 'completed', progress: 100 })
    await settle()
    expect(card('t1').text()).toContain('发送完成')
    vi.advanceTimersByTime(2999)
    await settle()
    expect(card('t1').exists()).toBe(true)
    vi.advanceTimersByTime(1 + 200)
    await settle()
    expect(card('t1').exists()).toBe(false)
  })

  it.each([
    ['without a text', undefined, '传输失败'],
    ['with its text', '对方磁盘空间不足', '对方磁盘空间不足'],
  ])('a failed card %s shows that text on its failure sign', async (_name, error, shown) => {
    const store = await mountNotifier()
    store.addTransfer(record('t1'))
    await settle()
    store.updateTransfer('t1', { status: 'failed', error })
    await settle()
    expect(wrapper!.findComponent(SendFailedIcon).props('error')).toBe(shown)
  })

  it.each([
    ['completed', 3000, '发送完成'],
    ['failed', 2000, '传输失败'],
    ['cancelled', 2000, '已取消'],
  ] as const)('a card under the mouse stays after its transfer %s and leaves %i ms after the mouse does', async (status, delay, text) => {
    const store = await mountNotifier()
    store.addTransfer(record('t1'))
    await settle()
    await card('t1').trigger('mouseenter')
    store.updateTransfer('t1', { status })
    await settle()
    expect(card('t1').text()).toContain(text)
    vi.advanceTimersByTime(10_000)
    await settle()
    expect(card('t1').exists()).toBe(true)

    await card('t1').trigger('mouseleave')
    vi.advanceTimersByTime(delay - 1)
    await settle()
    expect(card('t1').attributes('style')).not.toContain('-460px')
    vi.advanceTimersByTime(1)
    await settle()
    expect(card('t1').attributes('style')).toContain('translateX(-460px)')
    vi.advanceTimersByTime(200)
    await settle()
    expect(card('t1').exists()).toBe(false)
  })

  it.each([
    [79, true],
    [80, false],
  ])('a card swiped %i px to the left and released stays: %s', async (distance, stays) => {
    const store = await mountNotifier()
    store.addTransfer(record('t1'))
    await settle()
    const target = card('t1')
    await target.trigger('pointerdown', { button: 0, clientX: 300, pointerId: 1 })
    await target.trigger('pointermove', { clientX: 300 - distance, pointerId: 1 })
    expect(target.attributes('style')).toContain(`translateX(-${distance}px)`)
    expect(Number(/opacity: ([\d.]+)/.exec(target.attributes('style') ?? '')?.[1])).toBeCloseTo(1 - distance / 220)
    await target.trigger('pointerup', { clientX: 300 - distance, pointerId: 1 })
    vi.advanceTimersByTime(200)
    await settle()
    expect(card('t1').exists()).toBe(stays)
    if (stays) expect(card('t1').attributes('style')).toContain('translateX(0px)')

    // Further progress of a dismissed transfer brings no card back.
    store.updateProgress('t1', 60, 100)
    bridge.emit('transfer-progress', { id: 't1', progress: 60, status: 'transferring' })
    await settle()
    expect(card('t1').exists()).toBe(stays)
  })

  it('a press on the cancel pill does not start a swipe, and it asks before cancelling', async () => {
    const store = await mountNotifier()
    store.addTransfer(record('t1'))
    await settle()
    const pill = card('t1').find('button.transfer-notify__pill')
    await pill.trigger('mouseenter')
    expect(pill.text()).toBe('取消传输')
    await pill.trigger('pointerdown', { button: 0, clientX: 300, pointerId: 1 })
    await card('t1').trigger('pointermove', { clientX: 100, pointerId: 1 })
    expect(card('t1').attributes('style')).toContain('translateX(0px)')
    await pill.trigger('click')
    await settle()
    expect(document.body.textContent).toContain('已传输的部分将被丢弃。')
  })

  it.each([
    [false, true, false],
    [false, false, true],
    [true, false, false],
  ])('a received file done with focus %s and auto-write %s: notification shown %s', async (focused, autoWrite, notified) => {
    bridge.focused = focused
    bridge.storage.setItem('app-settings', JSON.stringify({ autoWriteReceivedToClipboard: autoWrite }))
    const store = await mountNotifier()
    store.addTransfer(record('r1', { direction: 'receive', status: 'downloading', name: 'photo.png', mimeType: 'image/png' }))
    await settle()
    expect(card('r1').find('.transfer-notify__pill').text()).toBe('接收')
    expect(card('r1').find('a.transfer-notify__name').exists()).toBe(false)

    bridge.emit('transfer-progress', { id: 'r1', status: 'completed', progress: 100, sourceDeviceId: 'd1' })
    await settle()
    expect(bridge.calls('play-notification-sound')).toHaveLength(focused ? 0 : 1)
    expect(bridge.calls('show-notification')).toHaveLength(notified ? 1 : 0)
    if (notified) expect(bridge.calls('show-notification')[0]!.slice(0, 2)).toEqual(['接收到新文件', 'photo.png'])
    expect(card('r1').text()).toContain('接收完成')
    expect(card('r1').text().includes('已复制到剪贴板')).toBe(autoWrite)
    expect(card('r1').find('a.transfer-notify__name').exists()).toBe(true)
  })

  it('"view in history" closes the card and opens the history on the dashboard with the transfer id', async () => {
    const store = await mountNotifier()
    store.addTransfer(record('r1', { direction: 'receive', status: 'downloading' }))
    await settle()
    store.updateTransfer('r1', { status: 'completed' })
    await settle()
    await card('r1').find('.transfer-notify__history').trigger('click')
    await flushAll()
    expect(router.currentRoute.value.query).toMatchObject({ action: 'history', transferId: 'r1' })
    expect(card('r1').attributes('style')).toContain('translateX(-460px)')
  })

  it('a received card copies the stored record as a file, and the name opens it', async () => {
    const store = await mountNotifier()
    store.addTransfer(record('r1', { direction: 'receive', status: 'downloading' }))
    await settle()
    store.updateTransfer('r1', { status: 'completed', filePath: '/home/me/Ombrelin/r1.pdf' })
    await settle()
    await card('r1').find('a.transfer-notify__name').trigger('click')
    await card('r1').find('.transfer-notify__copy').trigger('click')
    await settle()
    expect(bridge.calls('open-path')).toEqual([['/home/me/Ombrelin/r1.pdf']])
    expect(bridge.calls('copy-file-to-clipboard')).toEqual([['/home/me/Ombrelin/r1.pdf']])
  })

  it('a failure that reads as a network failure shows its text and offers the firewall help', async () => {
    const store = await mountNotifier()
    store.addTransfer(record('t1'))
    await settle()
    bridge.emit('transfer-progress', { id: 't1', status: 'failed', error: 'connect ECONNREFUSED 10.0.0.2:38888' })
    await settle()
    expect(card('t1').text()).toContain('传输失败')
    expect(bridge.calls('check-firewall-status')).toHaveLength(1)
  })

  it('texts and transfers kept out of the history get no card', async () => {
    const store = await mountNotifier()
    store.addTransfer(record('x1', { type: 'text', content: 'hello' }))
    store.addTransfer(record('x2', { noHistory: true, id: 'clipboard-1-abc' }))
    await settle()
    expect(wrapper!.findAll('.ombrelin-transfer-notify')).toHaveLength(0)
  })

  it('cards stack oldest first and unmounting stops listening and drops them', async () => {
    const store = await mountNotifier()
    store.addTransfer(record('t1'))
    store.addTransfer(record('t2'))
    await settle()
    expect(wrapper!.findAll('.ombrelin-transfer-notify').map((item) => item.attributes('data-transfer-id'))).toEqual(['t1', 't2'])
    const listening = bridge.listenerCount('transfer-progress')
    wrapper!.unmount()
    wrapper = undefined
    expect(bridge.listenerCount('transfer-progress')).toBe(listening - 1)
    expect(vi.getTimerCount()).toBe(0)
  })
})
