import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { getActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useTransferStore, type TransferRecord } from '@/stores/transfers'
import { useLanguage } from '@/i18n/useLanguage'
import HistoryView from './HistoryView.vue'

const record = (index: number, patch: Partial<TransferRecord> = {}): TransferRecord => ({
  id: `t${index}`,
  type: 'file',
  name: `file-${index}.bin`,
  size: 10,
  status: 'completed',
  progress: 100,
  speed: 0,
  deviceId: 'd1',
  deviceName: 'Phone',
  direction: 'send',
  filePath: `/home/u/file-${index}.bin`,
  timestamp: new Date(1_000_000 - index * 1000),
  ...patch,
})

// Mounting with Element Plus is slow on a busy machine.
describe('HistoryView', { timeout: 60_000 }, () => {
  let bridge: RecordingBridge
  beforeEach(() => {
    bridge = useRecordingBridge()
    bridge.storage.setItem('app-settings', JSON.stringify({ storagePath: '/store' }))
    Element.prototype.scrollIntoView = vi.fn()
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  async function mountView(path: string, records: TransferRecord[]) {
    const transfers = useTransferStore()
    await transfers.started
    records.forEach((entry) => transfers.addTransfer(entry))
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/history', component: HistoryView }] })
    await router.push(path)
    const view = mount({ template: '<router-view />' }, { global: { plugins: [ElementPlus, router, getActivePinia()!] }, attachTo: document.body })
    await flushPromises()
    return view
  }
  const cards = () => [...document.querySelectorAll('.transfer-card')] as HTMLElement[]

  it('shows the grid as transfer cards, and drags a received image out from its storage path', async () => {
    const image = record(1, { name: 'pic.png', mimeType: 'image/png', direction: 'receive', deviceId: 'd:1', filePath: undefined })
    await mountView('/history', [image, record(2)])
    expect(cards().map((card) => card.dataset.transferId)).toEqual(['t1', 't2'])
    const thumb = document.querySelector('[data-transfer-id="t1"] img.transfer-card__image') as HTMLElement
    thumb.dispatchEvent(new Event('dragstart', { bubbles: true, cancelable: true }))
    expect(bridge.sends('start-drag')).toEqual([[{ filePath: '/store/d_1/pic.png', icon: '/store/d_1/pic.png' }]])

    ;(document.querySelector('[data-testid="history-view-list"]') as HTMLElement).click()
    await flushPromises()
    expect(cards()).toEqual([])
    const listThumb = document.querySelector('[data-testid="history-thumb"]') as HTMLImageElement
    expect(listThumb.getAttribute('draggable')).toBe('true')
    listThumb.dispatchEvent(new Event('dragstart', { bubbles: true, cancelable: true }))
    expect(bridge.sends('start-drag').at(-1)).toEqual([{ filePath: '/store/d_1/pic.png', icon: '/store/d_1/pic.png' }])
    expect(bridge.storage.getItem('qelvo-history-view-mode')).toBe('list')
  })

  it('selects cards in edit mode by a click, their check circle or all at once, never a running one', async () => {
    await mountView('/history', [record(1), record(2), record(3), record(4, { status: 'uploading', progress: 10 })])
    const edit = document.querySelector('[data-testid="history-edit"]') as HTMLElement
    edit.click()
    await flushPromises()
    cards()[0]?.click()
    ;(cards()[2]?.querySelector('.transfer-card__check') as HTMLElement).click()
    await flushPromises()
    expect(cards().filter((card) => card.classList.contains('frame-selected')).map((card) => card.dataset.transferId)).toEqual(['t1', 't3'])
    expect(document.querySelector('.history-page__edit')?.textContent).toContain('2')

    const selectAll = document.querySelector('[data-testid="history-select-all"]') as HTMLElement
    selectAll.click()
    await flushPromises()
    expect(cards().filter((card) => card.classList.contains('frame-selected')).map((card) => card.dataset.transferId)).toEqual(['t1', 't2', 't3'])
    expect(selectAll.textContent?.trim()).toBe('取消全选')
    cards()[3]?.click()
    await flushPromises()
    expect(cards()[3]?.classList.contains('frame-selected')).toBe(false)
  })

  it('shows the pages up to a record it is sent to and flashes it', async () => {
    const records = Array.from({ length: 100 }, (_, index) => record(index + 1))
    await mountView('/history?transferId=t75', records)
    expect(cards()).toHaveLength(90)
    const flashing = cards().filter((card) => card.classList.contains('transfer-flash-highlight'))
    expect(flashing.map((card) => card.dataset.transferId)).toEqual(['t75'])
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({ behavior: 'smooth', block: 'center' })
  })

  it('lists a running record with its progress and a cancel button, and a settled one with its actions', async () => {
    bridge.storage.setItem('qelvo-history-view-mode', 'list')
    await mountView('/history', [record(1, { status: 'downloading', progress: 42, direction: 'receive' }), record(2, { isF2f: true })])
    const running = document.querySelector('[data-transfer-id="t1"]') as HTMLElement
    expect(running.textContent).toContain('接收中')
    expect(running.textContent).toContain('42%')
    const cancel = running.querySelector('[data-testid="history-cancel"]')
    expect(cancel?.querySelector('.ms-icon svg')).not.toBeNull()
    expect(cancel?.textContent?.trim()).toBe('')
    expect(running.querySelector('[data-testid="history-delete"]')).toBeNull()
    const settled = document.querySelector('[data-transfer-id="t2"]') as HTMLElement
    expect(settled.textContent).toContain('面对面快传')
    const copy = settled.querySelector('[title="复制文件"]')
    expect(copy?.querySelector('.ms-icon svg')).not.toBeNull()
    expect(copy?.textContent?.trim()).toBe('')
    expect(settled.querySelector('[data-testid="history-delete"]')).not.toBeNull()
  })

  it('starts each list row with what its record is: a video card, a link icon, a file icon or nothing', async () => {
    bridge.storage.setItem('qelvo-history-view-mode', 'list')
    bridge.answer('video:get-meta', () => ({ thumbnailUrl: 'thumb.png', durationMs: 5000, width: 640, height: 360 }))
    const video = { name: 'clip.mp4', mimeType: 'video/mp4' }
    const cases: Array<[Partial<TransferRecord>, string]> = [
      [{ ...video, direction: 'receive', filePath: undefined }, 'video'],
      [{ name: 'clip.mov', filePath: '/home/u/clip.mov' }, 'video'],
      [{ ...video, direction: 'receive', status: 'downloading', progress: 5 }, 'file'],
      [{ ...video, filePath: undefined }, 'file'],
      [{ type: 'text', name: 'https://example.org/a', content: 'https://example.org/a', filePath: undefined }, 'link'],
      [{ type: 'text', name: 'hi', content: 'see https://example.org', filePath: undefined }, 'nothing'],
    ]
    await mountView('/history', cases.map(([patch], index) => record(index + 1, patch)))
    const lead = (row: Element) =>
      row.querySelector('[data-testid="history-video"] .video-card')
        ? 'video'
        : row.querySelector('[data-testid="history-link-icon"]')
          ? 'link'
          : row.querySelector('.file-type-icon')
            ? 'file'
            : 'nothing'
    expect([...document.querySelectorAll('.history-row')].map(lead)).toEqual(cases.map(([, kind]) => kind))
    expect(bridge.calls('video:get-meta')).toEqual([['/store/d1/clip.mp4'], ['/home/u/clip.mov']])
    expect(document.querySelector('[data-transfer-id="t5"] .history-row__name')?.classList.contains('is-link')).toBe(true)

    // The viewer gets the media in the store's order, newest first.
    ;(document.querySelector('[data-transfer-id="t1"] .video-card__play') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-image-preview')).toEqual([
      [
        {
          images: [
            { url: expect.any(String), name: 'clip.mov', filePath: '/home/u/clip.mov', type: 'video', mimeType: '' },
            { url: expect.any(String), name: 'clip.mp4', filePath: '/store/d1/clip.mp4', type: 'video', mimeType: 'video/mp4' },
          ],
          initialIndex: 1,
        },
      ],
    ])
  })

  it('previews a text record in the text preview and another file in the file preview, which opens its folder', async () => {
    await mountView('/history', [record(1, { type: 'text', name: 'hello...', content: 'hello there', filePath: undefined }), record(2, { size: 2048 })])
    ;(document.querySelector('[data-transfer-id="t1"]') as HTMLElement).click()
    await flushPromises()
    const text = document.querySelector('[data-testid="text-preview"]') as HTMLElement
    expect(text.textContent).toContain('文本预览')
    expect(text.querySelector('pre')?.textContent).toBe('hello there')
    ;(text.querySelector('[data-testid="text-preview-close"]') as HTMLElement).click()
    await flushPromises()
    expect(document.querySelector('[data-testid="text-preview"]')).toBeNull()

    ;(document.querySelector('[data-transfer-id="t2"]') as HTMLElement).click()
    await flushPromises()
    const file = document.querySelector('[data-testid="file-preview"]') as HTMLElement
    expect(file.textContent).toContain('file-2.bin')
    expect(file.textContent).toContain('2.0 KB')
    ;(document.querySelector('[data-testid="history-file-reveal"]') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-path')).toEqual([['/home/u/file-2.bin']])
  })

  it('opens the record menu at the pointer with the choices of its kind, and reveals the file from it', async () => {
    await mountView('/history', [record(1)])
    const target = document.querySelector('[data-transfer-id="t1"]') as HTMLElement
    target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 30, clientY: 40 }))
    await flushPromises()
    const menu = document.querySelector('[data-testid="history-menu"]') as HTMLElement
    expect(target.contains(menu)).toBe(false)
    expect([menu.style.left, menu.style.top]).toEqual(['30px', '40px'])
    expect([...menu.querySelectorAll('button')].map((button) => button.dataset.choice)).toEqual(['open', 'copyFile', 'reveal', 'favorite', 'delete'])
    expect([...menu.querySelectorAll('li')].map((item) => (item.getAttribute('role') === 'separator' ? '|' : item.querySelector('button')?.dataset.choice))).toEqual([
      'open',
      'copyFile',
      'reveal',
      'favorite',
      '|',
      'delete',
    ])
    ;(menu.querySelector('[data-choice="reveal"]') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-path')).toEqual([['/home/u/file-1.bin']])
    expect(document.querySelector('[data-testid="history-menu"]')).toBeNull()
  })

  it('turns a running card into a finished one with its size when the transfer ends while the page is open', async () => {
    await mountView('/history', [record(1, { status: 'uploading', progress: 0, size: 0, name: 'big.bin' })])
    const transfers = useTransferStore()
    const card = () => document.querySelector('[data-transfer-id="t1"]') as HTMLElement
    expect(card().classList.contains('frame-running')).toBe(true)
    transfers.updateTransfer('t1', { size: 8 * 1024 * 1024 })
    transfers.updateProgress('t1', 60, 1024)
    await flushPromises()
    expect(card().textContent).toContain('60%')
    transfers.updateTransfer('t1', { status: 'completed', progress: 100 })
    await flushPromises()
    expect(card().classList.contains('frame-running')).toBe(false)
    expect(card().querySelector('.transfer-card__progress')).toBeNull()
    expect(card().textContent).not.toContain('%')
    expect(card().textContent).toContain('8.0 MB')
  })

  it.each([
    ['zh-CN', ['全部 2', '已发送 1', '已接收 1']],
    ['en', ['All 2', 'Sent 1', 'Received 1']],
  ])('shows each tab count apart from its name in %s', async (language, expected) => {
    useLanguage().setLanguage(language)
    try {
      await mountView('/history', [record(1), record(2, { direction: 'receive' })])
      expect([...document.querySelectorAll('.history-page__tab')].map((tab) => tab.textContent?.trim())).toEqual(expected)
    } finally {
      useLanguage().setLanguage('zh-CN')
    }
  })

  it('lists a file row with its name that shows the file, its speed while running, its failure mark and its device icon', async () => {
    bridge.storage.setItem('qelvo-history-view-mode', 'list')
    await mountView('/history', [
      record(1, { status: 'uploading', progress: 30, speed: 2048 }),
      record(2, { status: 'failed', error: '对方磁盘空间不足' }),
    ])
    const running = document.querySelector('[data-transfer-id="t1"]') as HTMLElement
    expect(running.querySelector('.history-row__speed')?.textContent).toBe('2.0 KB/s')
    const failed = document.querySelector('[data-transfer-id="t2"]') as HTMLElement
    expect(failed.querySelector('.send-failed-icon')).not.toBeNull()
    expect(failed.querySelector('.history-row__device img.device-icon')).not.toBeNull()
    ;(failed.querySelector('.middle-truncate') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-path')).toEqual([['/home/u/file-2.bin']])
    expect(document.querySelector('[data-testid="file-preview"]')).toBeNull()
  })
  it('sorts by the field picked in the sort menu, and picking the current field again flips the direction', async () => {
    bridge.storage.setItem('qelvo-history-sort-field', 'no-such-field')
    await mountView('/history', [record(1, { size: 30 }), record(2, { size: 10 }), record(3, { size: 20 })])
    const order = () => cards().map((card) => card.dataset.transferId)
    const pick = async (label: string) => {
      const option = [...document.querySelectorAll('.history-sort-menu .el-select-dropdown__item')].find((item) => item.textContent?.trim() === label)
      ;(option as HTMLElement).click()
      await flushPromises()
    }
    expect(order()).toEqual(['t1', 't2', 't3'])
    await pick('按时间')
    expect(order()).toEqual(['t3', 't2', 't1'])
    expect(bridge.storage.getItem('qelvo-history-sort-dir')).toBe('asc')
    await pick('按时间')
    expect(order()).toEqual(['t1', 't2', 't3'])
    await pick('按大小')
    expect(order()).toEqual(['t1', 't3', 't2'])
    await pick('按大小')
    expect(order()).toEqual(['t2', 't3', 't1'])
    expect([bridge.storage.getItem('qelvo-history-sort-field'), bridge.storage.getItem('qelvo-history-sort-dir')]).toEqual(['size', 'asc'])
  })
  it('flips the direction when the current field is chosen again with the keyboard', async () => {
    await mountView('/history', [record(1, { size: 30 }), record(2, { size: 10 }), record(3, { size: 20 })])
    const order = () => cards().map((card) => card.dataset.transferId)
    const input = document.querySelector<HTMLInputElement>('.history-page__bar .el-select:last-of-type input')!
    const press = async (key: string) => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true }))
      await flushPromises()
    }
    await press('Enter')
    await vi.waitFor(() => expect(document.querySelector('.history-sort-menu .is-hovering')?.textContent?.trim()).toBe('按时间'))
    await press('Enter')
    expect(order()).toEqual(['t3', 't2', 't1'])
    expect(bridge.storage.getItem('qelvo-history-sort-dir')).toBe('asc')
    await press('Enter')
    await vi.waitFor(() => expect(document.querySelector('.history-sort-menu .is-hovering')).not.toBeNull())
    await press('ArrowDown')
    expect(document.querySelector('.history-sort-menu .is-hovering')?.textContent?.trim()).toBe('按大小')
    await press('Enter')
    expect(bridge.storage.getItem('qelvo-history-sort-field')).toBe('size')
    expect(order()).toEqual(['t1', 't3', 't2'])
  })
  it('ends the paging foot as the page count reads', async () => {
    await mountView('/history', Array.from({ length: 31 }, (_, index) => record(index + 1)))
    expect(document.querySelector('.history-page__more')?.textContent).toBe('滚动到底部加载更多…（30/31） ')
  })
  it.each([
    ['a sent file elsewhere', record(1), '/home/u/file-1.bin'],
    ['a file received before the storage folder moved', record(1, { direction: 'receive', filePath: '/old/store/d1/file-1.bin' }), '/old/store/d1/file-1.bin'],
  ])('deleting %s with the box ticked hands it to the native side before the record goes, and says when it stays', async (_, entry, path) => {
    bridge.storage.setItem('qelvo-history-view-mode', 'list')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.answer('delete-file', () => Promise.reject('DELETE_NOT_ALLOWED'))
    await mountView('/history', [entry])
    ;(document.querySelector('[data-transfer-id="t1"] [data-testid="history-delete"]') as HTMLElement).click()
    await flushPromises()
    const box = document.querySelector<HTMLInputElement>('.app-confirm__checkbox input')!
    if (!box.checked) box.click()
    await flushPromises()
    ;[...document.querySelectorAll<HTMLElement>('.app-dialog-actions button')].find((item) => item.textContent?.includes('删除'))!.click()
    await vi.waitFor(() => expect(bridge.calls('db:transfers:delete')).toEqual([['t1']]), { timeout: 5000 })
    expect(bridge.calls('delete-file')).toEqual([[path]])
    const order = bridge.invoked.map(([channel]) => channel).filter((channel) => channel === 'delete-file' || channel === 'db:transfers:delete')
    expect(order).toEqual(['delete-file', 'db:transfers:delete'])
    await vi.waitFor(() => expect(document.querySelector('.el-message--warning')?.textContent).toContain('文件未能删除：file-1.bin'))
  })
  it('lists a text being sent with its direction, the sending tag, its device and time, and its progress', async () => {
    bridge.storage.setItem('qelvo-history-view-mode', 'list')
    await mountView('/history', [record(1, { type: 'text', name: 'hello', content: 'hello there', filePath: undefined, status: 'uploading', progress: 40 })])
    const row = document.querySelector('[data-transfer-id="t1"]') as HTMLElement
    expect(row.querySelector('.history-row__running')?.textContent).toBe('发送中')
    expect(row.querySelector('.history-row__meta .ms-icon')).not.toBeNull()
    expect(row.querySelector('.history-row__device')?.textContent).toContain('Phone')
    expect(row.querySelector('.history-row__speed')).toBeNull()
    expect(row.querySelector('.history-row__progress')?.textContent).toContain('40%')
  })

  it('filters by the search bar, which Escape empties', async () => {
    await mountView('/history', [record(1, { name: 'alpha.txt' }), record(2, { name: 'beta.txt' })])
    const input = document.querySelector('.history-page__header .search-bar__input') as HTMLInputElement
    expect(input.placeholder).toBe('搜索文件名或设备...')
    input.value = 'beta'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(cards().map((card) => card.dataset.transferId)).toEqual(['t2'])
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(cards().map((card) => card.dataset.transferId)).toEqual(['t1', 't2'])
  })
})
