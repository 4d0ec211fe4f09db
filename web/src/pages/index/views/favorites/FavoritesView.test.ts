import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { installFakeBridge } from '@/test/fakeBridge'
import { stubClipboard } from '@/test/clipboard'
import { iconElement } from '@/assets/icons'
import { useFavoriteDialog, useFavoriteStore, type Favorite } from '@/stores/favorites'
import FavoritesView from './FavoritesView.vue'

// Mounting with Element Plus is slow on a busy machine.

const favorite = (id: string, fields: Partial<Favorite>): Favorite => ({ id, type: 'text', content: id, groupId: '', createdAt: 1, updatedAt: 1, ...fields })
const stored = [
  favorite('photo', { type: 'image', content: 'photo.png', filePath: '/keep/photo.png', mimeType: 'image/png' }),
  favorite('gone', { type: 'image', content: 'gone.png', filePath: '/keep/gone.png', mimeType: 'image/png' }),
  favorite('site', { type: 'link', content: 'https://example.org/a', linkMeta: { url: 'https://example.org/a', title: 'Example' }, groupId: 'g1' }),
  favorite('note', { type: 'text', content: 'plain note' }),
]

let bridge: RecordingBridge
let present: Set<string>

async function mountView() {
  const wrapper = mount(FavoritesView, { global: { plugins: [ElementPlus] }, attachTo: document.body })
  await useFavoriteStore().started
  await flushPromises()
  return wrapper
}
const card = (id: string) => document.querySelector(`[data-favorite-id="${id}"]`) as HTMLElement

beforeEach(() => {
  bridge = useRecordingBridge()
  installFakeBridge()
  present = new Set(['/keep/photo.png', '/keep/gone.png'])
  bridge.answer('db:kv:get', '1')
  bridge.answer('db:favorites:getAll', stored)
  bridge.answer('db:groups:getAll', [{ id: 'g1', name: 'Work', color: 'teal', createdAt: 1 }])
  bridge.answer('file:exists', (path: unknown) => present.has(String(path)))
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('favorites view', () => {
  it('opening an image whose file was deleted says so and shows the placeholder instead of the thumbnail', async () => {
    const wrapper = await mountView()
    expect(card('gone').querySelector('img')).not.toBeNull()
    present.delete('/keep/gone.png')
    card('gone').click()
    await flushPromises()
    expect(document.body.textContent).toContain('图片不存在')
    expect(card('gone').querySelector('[data-test="favorite-missing"]')).not.toBeNull()
    expect(bridge.calls('open-image-preview')).toEqual([])

    card('photo').click()
    await flushPromises()
    expect(bridge.calls('open-image-preview')).toEqual([[{ images: [expect.objectContaining({ filePath: '/keep/photo.png', type: 'image', name: 'photo.png' })], initialIndex: 0 }]])
    wrapper.unmount()
  })

  it('marks media whose file is gone when it opens', async () => {
    present.delete('/keep/gone.png')
    const wrapper = await mountView()
    await flushPromises()
    expect(card('gone').querySelector('[data-test="favorite-missing"]')).not.toBeNull()
    expect(card('photo').querySelector('[data-test="favorite-missing"]')).toBeNull()
    wrapper.unmount()
  })

  it('opens a link in the link preview and a text in the text preview', async () => {
    const wrapper = await mountView()
    card('site').click()
    card('note').click()
    await flushPromises()
    expect(bridge.calls('open-link-preview')).toEqual([[{ url: 'https://example.org/a', title: 'Example' }]])
    expect(document.querySelector('[data-testid="text-preview"] pre')?.textContent).toBe('plain note')
    wrapper.unmount()
  })

  // The drawer around the view closes on an Escape that reaches the document.
  it('Escape on the text preview closes the preview only, not the drawer around the view', async () => {
    const wrapper = await mountView()
    card('note').click()
    await flushPromises()
    const reachedDocument = vi.fn()
    document.addEventListener('keydown', reachedDocument)
    document.querySelector('[data-testid="text-preview"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(document.querySelector('[data-testid="text-preview"]')).toBeNull()
    expect(reachedDocument).not.toHaveBeenCalled()
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(reachedDocument).toHaveBeenCalledTimes(1)
    document.removeEventListener('keydown', reachedDocument)
    wrapper.unmount()
  })

  it('previews Markdown rendered and closes the preview with Escape; a file previews with its folder and copy actions', async () => {
    bridge.answer('db:favorites:getAll', [
      ...stored,
      favorite('doc', { type: 'text', content: '# Title\n\n- item', mimeType: 'text/markdown' }),
      favorite('report', { type: 'file', content: 'report.pdf', filePath: '/keep/report.pdf', mimeType: 'application/pdf', fileSize: 2048 }),
    ])
    const wrapper = await mountView()
    card('doc').querySelector<HTMLElement>('.favorite-card__text')?.click()
    card('doc').click()
    await flushPromises()
    expect(document.querySelector('[data-testid="text-preview"] li')?.textContent).toBe('item')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(document.querySelector('[data-testid="text-preview"]')).toBeNull()

    card('report').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }))
    await flushPromises()
    ;(document.querySelector('[data-test="favorite-menu"] button') as HTMLElement).click()
    await flushPromises()
    const preview = document.querySelector('[data-testid="file-preview"]') as HTMLElement
    expect(preview.textContent).toContain('report.pdf')
    expect(preview.textContent).toContain('2.0 KB')
    ;(document.querySelector('[data-test="file-preview-reveal"]') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-path')).toEqual([['/keep/report.pdf']])
    wrapper.unmount()
  })

  const errorTips = () => [...document.querySelectorAll('.el-message--error')].map((tip) => tip.textContent?.trim())
  const refused = () => Promise.reject(new Error('refused'))
  it.each<[string, string, () => void]>([
    ['an image cannot be shown', '打开文件失败', () => {
      bridge.answer('open-image-preview', refused)
      card('photo').click()
    }],
    ['a link cannot be previewed', '打开链接失败', () => {
      bridge.answer('open-link-preview', refused)
      card('site').click()
    }],
    ['a text cannot be copied from its hover action', '复制失败', () => {
      bridge.answer('set-clipboard-content', refused)
      stubClipboard(true)
      card('note').querySelector<HTMLElement>('[data-test="favorite-copy"]')?.click()
    }],
    ['a picture cannot be copied from its hover action', '复制失败', () => {
      bridge.answer('copy-file-to-clipboard', refused)
      card('photo').querySelector<HTMLElement>('[data-test="favorite-copy"]')?.click()
    }],
  ])('says so when %s', async (_, expected, act) => {
    const wrapper = await mountView()
    act()
    await vi.waitFor(() => expect(errorTips()).toContain(expected))
    wrapper.unmount()
  })

  it('draws the hover actions with their icons', async () => {
    const wrapper = await mountView()
    const icon = (test: string) => card('note').querySelector(`[data-test="${test}"] .ms-icon`)?.innerHTML
    expect([icon('favorite-copy'), icon('favorite-edit'), icon('favorite-delete')]).toEqual(
      ['setting/copy', 'edit', 'setting/trash'].map((name) => iconElement(name)?.outerHTML),
    )
    wrapper.unmount()
  })

  it('a quiet copy that works says nothing', async () => {
    const copied: unknown[] = []
    bridge.answer('set-clipboard-content', (text: unknown) => void copied.push(text))
    const wrapper = await mountView()
    card('note').querySelector<HTMLElement>('[data-test="favorite-copy"]')?.click()
    await vi.waitFor(() => expect(copied).toEqual(['plain note']))
    await flushPromises()
    expect(document.querySelector('.el-message')).toBeNull()
    wrapper.unmount()
  })

  it("shows each card in its group's colour, and the ungrouped in the light theme's grey", async () => {
    const wrapper = await mountView()
    expect(card('site').style.borderLeftColor).toBe('#facc15')
    expect((card('site').querySelector('.favorite-card__icon') as HTMLElement).style.background).toBe('rgba(250, 204, 21, 0.12)')
    expect(card('note').style.borderLeftColor).toBe('#e2e8f0')
    wrapper.unmount()
  })

  it('adds and edits through the favorite dialog', async () => {
    const wrapper = await mountView()
    const dialog = useFavoriteDialog()
    ;(document.querySelector('[data-test="favorite-add"]') as HTMLElement).click()
    expect(dialog.visible).toBe(true)
    expect(dialog.editItem).toBeUndefined()
    dialog.close()
    ;(card('note').querySelector('[data-test="favorite-edit"]') as HTMLElement).click()
    expect(dialog.editItem?.id).toBe('note')
    wrapper.unmount()
  })

  it('deleting the chosen group asks, keeps its favorites and shows all groups again', async () => {
    const wrapper = await mountView()
    ;(document.querySelector('nav [data-group-id="g1"]') as HTMLElement).click()
    await flushPromises()
    expect([...document.querySelectorAll('[data-favorite-id]')].map((item) => item.getAttribute('data-favorite-id'))).toEqual(['site'])
    document.querySelector('nav [data-group-id="g1"]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }))
    await flushPromises()
    ;(document.querySelector('[data-test="group-menu"] .is-danger') as HTMLElement).click()
    await flushPromises()
    expect(document.body.textContent).toContain('确定要删除分组「Work」吗？分组内的收藏不会被删除。')
    const confirm = [...document.querySelectorAll('.el-button--danger')].find((button) => button.textContent?.includes('删除')) as HTMLElement
    confirm.click()
    await vi.waitFor(() => expect(useFavoriteStore().groups).toEqual([]), { timeout: 5000 })
    await flushPromises()
    expect(document.querySelectorAll('[data-favorite-id]')).toHaveLength(stored.length)
    expect(useFavoriteStore().favorites.map((item) => item.id)).toContain('site')
    wrapper.unmount()
  })
})

describe('managing groups', () => {
  it('adds a group with Enter in a fresh colour, renames it and recolours it', async () => {
    const wrapper = await mountView()
    ;(document.querySelector('[data-test="manage-groups-open"]') as HTMLElement).click()
    await flushPromises()
    const store = useFavoriteStore()
    const newName = document.querySelector('[data-test="new-group-name"] input, input[data-test="new-group-name"]') as HTMLInputElement
    newName.value = '  Trips  '
    newName.dispatchEvent(new Event('input'))
    newName.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }))
    await flushPromises()
    const added = store.groups.find((group) => group.name === 'Trips')
    expect(added?.color).not.toBe('teal')

    const row = () => document.querySelector(`[data-group-id="${added!.id}"].groups__row`) as HTMLElement
    const field = row().querySelector('input') as HTMLInputElement
    field.value = 'Holidays'
    field.dispatchEvent(new Event('input'))
    field.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(store.groups.find((group) => group.id === added!.id)?.name).toBe('Holidays')

    ;(row().querySelector('.groups__colour') as HTMLElement).click()
    await flushPromises()
    ;(row().querySelector('.groups__swatches [title="粉色"]') as HTMLElement).click()
    await flushPromises()
    expect(store.groups.find((group) => group.id === added!.id)?.color).toBe('pink')
    wrapper.unmount()
  })

  it('closes an open colour picker on a press elsewhere in the dialog, but not on a press inside it', async () => {
    const wrapper = await mountView()
    ;(document.querySelector('[data-test="manage-groups-open"]') as HTMLElement).click()
    await flushPromises()
    const row = () => document.querySelector('[data-group-id="g1"].groups__row') as HTMLElement
    const press = async (element: Element) => {
      element.dispatchEvent(new Event('pointerdown', { bubbles: true }))
      await flushPromises()
    }
    ;(row().querySelector('.groups__colour') as HTMLElement).click()
    await flushPromises()
    await press(row().querySelector('.groups__swatches') as HTMLElement)
    expect(row().querySelector('.groups__swatches')).not.toBeNull()
    await press(row().querySelector('input') as HTMLElement)
    expect(row().querySelector('.groups__swatches')).toBeNull()

    ;(row().querySelector('.groups__colour') as HTMLElement).click()
    await flushPromises()
    await press(document.querySelector('[data-test="manage-groups"]') as HTMLElement)
    expect(row().querySelector('.groups__swatches')).toBeNull()
    wrapper.unmount()
  })
})
