import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { installFakeBridge } from '@/test/fakeBridge'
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

  beforeEach(() => {
    localStorage.clear()
    links = [link('share-aaaa1B2c', 'report.pdf', { oneTime: false, downloadCount: 3 })]
    bridge = installFakeBridge({
      'get-share-links': () => ({ success: true, shares: links }),
      'create-share-link': (path) => {
        const name = String(path).split('/').pop() ?? ''
        links = [...links, link(`share-${name}-Zz9${links.length}`, name)]
        return { success: true, url: links.at(-1)?.url }
      },
      'update-share-property': () => ({ success: true }),
    })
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
    ;(item.querySelector('[data-testid="share-toggle-approval"]') as HTMLElement).click()
    await flushPromises()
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
})
