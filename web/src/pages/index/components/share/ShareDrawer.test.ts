import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DOMWrapper, flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { iconElement } from '@/assets/icons'
import { installFakeBridge } from '@/test/fakeBridge'
import { stubClipboard } from '@/test/clipboard'
import { tooltipOf } from '@/test/tooltip'
import ShareDrawer from '../ShareDrawer.vue'
import type { ShareLink } from './shareLinks'

const link = (shareId: string, fileName: string, extra: Partial<ShareLink> = {}): ShareLink => ({
  shareId,
  fileName,
  filePath: `/files/${fileName}`,
  url: `http://10.0.0.1:38888/s/${shareId.slice(-4)}`,
  oneTime: true,
  requireApproval: true,
  active: true,
  downloadCount: 0,
  createdAt: Date.now(),
  ...extra,
})

function fileEvent(type: string, names: string[] = []) {
  const event = new Event(type, { bubbles: true, cancelable: true }) as DragEvent
  const files = names.map((name) => new File(['x'], name))
  Object.defineProperty(event, 'dataTransfer', { value: { files, types: ['Files'], dropEffect: 'none' } })
  return event
}

// Mounting with Element Plus is slow on a busy machine.
describe('ShareDrawer', { timeout: 30_000 }, () => {
  let links: ShareLink[]
  let bridge: ReturnType<typeof installFakeBridge>
  const answers = (): Record<string, (...args: unknown[]) => unknown> => ({
    'get-share-links': () => ({ success: true, shares: links }),
    'create-share-link': (path) => {
      const name = String(path).split('/').pop() ?? ''
      links = [...links, link(`share-${name}-Zz9${links.length}`, name)]
      return { success: true, url: links.at(-1)?.url }
    },
    'update-share-property': () => ({ success: true }),
  })

  beforeEach(() => {
    localStorage.clear()
    links = [link('share-aaaa1B2c', 'report.pdf', { oneTime: false, downloadCount: 3 })]
    bridge = installFakeBridge(answers())
    window.api = { getPathForFile: (file) => `/drop/${(file as unknown as File).name}` }
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  const mountDrawer = async () => {
    const drawer = mount(ShareDrawer, { props: { visible: true }, global: { plugins: [ElementPlus] }, attachTo: document.body })
    await flushPromises()
    return drawer
  }
  const panel = () => document.querySelector('[data-testid="share-drawer"]') as HTMLElement

  it('lists the links with their codes and changes a switch in place', async () => {
    await mountDrawer()
    const item = document.querySelector('[data-testid="share-item-share-aaaa1B2c"]') as HTMLElement
    expect(item.querySelector('[data-testid="share-code"]')?.textContent).toBe('1b2c')
    expect(item.textContent).toContain('3')
    // A switch that is on shows a cross to turn it off, one that is off a plus: drawings, not glyphs.
    const tag = () => item.querySelector('[data-testid="share-toggle-approval"]') as HTMLElement
    expect(tag().textContent?.trim()).toBe('需审批')
    expect(tag().querySelector('.ms-icon')?.innerHTML).toBe(iconElement('x-sm')?.outerHTML)
    tag().click()
    await flushPromises()
    expect(tag().textContent?.trim()).toBe('需审批')
    expect(tag().querySelector('.ms-icon')?.innerHTML).toBe(iconElement('plus')?.outerHTML)
    expect(bridge.invoked.filter(([channel]) => channel === 'update-share-property').map(([, args]) => args[0])).toEqual([
      { shareId: 'share-aaaa1B2c', requireApproval: false },
    ])
    expect(item.querySelector('[data-testid="share-toggle-approval"]')?.classList.contains('is-on')).toBe(false)
  })

  it('shows the drop state while files are over it and shares every dropped file with the defaults', async () => {
    localStorage.setItem('share-drawer-settings', JSON.stringify({ oneTime: false }))
    await mountDrawer()
    const add = () => panel().querySelector('[data-testid="share-add"]')?.textContent?.trim()
    const idle = add()
    panel().dispatchEvent(fileEvent('dragenter'))
    panel().querySelector('[data-testid="share-add"]')?.dispatchEvent(fileEvent('dragenter'))
    panel().dispatchEvent(fileEvent('dragleave'))
    await flushPromises()
    expect(panel().classList.contains('is-dragging')).toBe(true)
    expect(add()).not.toBe(idle)
    panel().dispatchEvent(fileEvent('drop', ['a.txt', 'b.png']))
    await flushPromises()
    expect(panel().classList.contains('is-dragging')).toBe(false)
    expect(add()).toBe(idle)
    expect(bridge.invoked.filter(([channel]) => channel === 'create-share-link').map(([, args]) => args)).toEqual([
      ['/drop/a.txt', false, true],
      ['/drop/b.png', false, true],
    ])
    expect(document.querySelectorAll('[data-testid^="share-item-"]')).toHaveLength(3)
  })

  it('while open, shares files dropped anywhere on the window; closed, it takes none', async () => {
    const drawer = await mountDrawer()
    document.body.dispatchEvent(fileEvent('drop', ['beside.txt']))
    await flushPromises()
    const created = () => bridge.invoked.filter(([channel]) => channel === 'create-share-link').map(([, args]) => args[0])
    expect(created()).toEqual(['/drop/beside.txt'])
    await drawer.setProps({ visible: false })
    document.body.dispatchEvent(fileEvent('drop', ['later.txt']))
    await flushPromises()
    expect(created()).toEqual(['/drop/beside.txt'])
    drawer.unmount()
  })

  it('labels its search field', async () => {
    await mountDrawer()
    const field = panel().querySelector('[data-testid="share-search"] input, input[data-testid="share-search"]') as HTMLInputElement
    expect(field.placeholder).toBe('搜索分享文件...')
  })

  it('copies the link with a check mark for a moment, and says so when the copy fails', async () => {
    bridge = installFakeBridge({ ...answers(), 'set-clipboard-content': () => undefined })
    await mountDrawer()
    const copy = () => document.querySelector('[data-testid="share-item-share-aaaa1B2c"] .copy-button') as HTMLButtonElement
    copy().click()
    await flushPromises()
    expect(bridge.invoked.filter(([channel]) => channel === 'set-clipboard-content').map(([, args]) => args)).toEqual([['http://10.0.0.1:38888/s/1B2c']])
    expect(copy().disabled).toBe(true)
    expect(copy().querySelector('.ms-icon')?.innerHTML).toBe(iconElement('glyph/check')?.outerHTML)
    document.body.innerHTML = ''

    bridge = installFakeBridge({ ...answers(), 'set-clipboard-content': () => Promise.reject(new Error('denied')) })
    stubClipboard(true)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountDrawer()
    copy().click()
    await vi.waitFor(() => expect(document.querySelector('.el-message--error')?.textContent).toContain('复制失败'))
    expect(copy().disabled).toBe(false)
  })

  it('names its link actions in the page tooltips', async () => {
    await mountDrawer()
    const item = document.querySelector('[data-testid="share-item-share-aaaa1B2c"]') as HTMLElement
    const tip = (id: string) => tooltipOf(new DOMWrapper(item.querySelector(`[data-testid="${id}"]`) as HTMLElement))
    expect(item.querySelectorAll('[title]')).toHaveLength(0)
    expect(await tip('share-toggle-active')).toBe('暂停分享')
    expect(await tip('share-remove')).toBe('永久删除')
    expect(await tip('share-toggle-approval')).toBe('取消审批')
    expect(await tip('share-toggle-one-time')).toBe('开启一次性')
  })

  it.each([
    ['removing', 'remove-share-link', 'share-remove'],
    ['pausing', 'toggle-share-active', 'share-toggle-active'],
    ['changing an option', 'update-share-property', 'share-toggle-approval'],
  ])('says so when %s a link fails, and shows the list as it now is', async (_, channel, button) => {
    bridge = installFakeBridge({ ...answers(), [channel]: () => Promise.reject(new Error('database is locked')) })
    await mountDrawer()
    const reads = () => bridge.invoked.filter(([name]) => name === 'get-share-links').length
    const item = document.querySelector('[data-testid="share-item-share-aaaa1B2c"]') as HTMLElement
    const before = reads()
    ;(item.querySelector(`[data-testid="${button}"]`) as HTMLElement).click()
    await flushPromises()
    if (channel === 'remove-share-link') {
      ;([...document.querySelectorAll('.el-button--danger')].find((el) => el.textContent?.includes('确定删除')) as HTMLElement).click()
      await vi.waitFor(() => expect(document.body.textContent).toContain('操作失败'))
    }
    await flushPromises()
    expect(document.body.textContent).toContain('操作失败')
    expect(document.body.textContent).not.toContain('已删除分享')
    expect(reads()).toBeGreaterThan(before)
  })
})
