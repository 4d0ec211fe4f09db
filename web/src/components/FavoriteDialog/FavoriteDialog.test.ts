import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { useRecordingBridge, flushPromises, type RecordingBridge } from '@/test/recordingBridge'
import { useFavoriteDialog, useFavoriteStore, type Favorite, type FavoriteData } from '@/stores/favorites'
import FavoriteDialog from './FavoriteDialog.vue'
import FavoriteDialogHost from './FavoriteDialogHost.vue'
import { favoriteFileSize } from './FavoriteDialogForm'

let bridge: RecordingBridge
let wrapper: VueWrapper | undefined

beforeEach(() => {
  bridge = useRecordingBridge()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
})

async function open(props: { editItem?: Favorite; prefill?: Partial<FavoriteData> } = {}) {
  const store = useFavoriteStore()
  await store.started
  wrapper = mount(FavoriteDialog, { props: { visible: false, ...props }, attachTo: document.body })
  await wrapper.setProps({ visible: true })
  await nextTick()
  return store
}

const el = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)
async function type(selector: string, value: string) {
  const field = el<HTMLTextAreaElement | HTMLInputElement>(`${selector} textarea, ${selector} input`)!
  field.value = value
  field.dispatchEvent(new Event('input'))
  await nextTick()
}
async function click(selector: string) {
  el<HTMLButtonElement>(selector)!.click()
  await flushPromises()
  await nextTick()
}
const saveButton = () => el<HTMLButtonElement>('.favorite-dialog__save')!

describe('FavoriteDialog', { timeout: 30_000 }, () => {
  it.each([
    ['see the docs at https://example.com/page', 'link', { url: 'https://example.com/page' }, undefined],
    ['# Heading\n\nwith https://example.com inside', 'custom', undefined, 'text/markdown'],
    ['  a plain note  ', 'custom', undefined, undefined],
  ])('adding the text %j saves a %s favorite', async (text, savedType, linkMeta, mimeType) => {
    bridge.answer('fetch-link-meta', (url: unknown) => ({ url, title: 'Example' }))
    const store = await open({ prefill: { content: '', originalMessageId: 'msg-1', sourceDeviceId: 'd1', direction: 'receive' } })
    expect(el('.app-dialog__title')!.textContent).toBe('添加收藏')
    expect(saveButton().disabled).toBe(true)
    await type('.favorite-dialog__content', text)
    expect(saveButton().disabled).toBe(false)
    await click('.favorite-dialog__save')

    const [added] = bridge.calls('db:favorites:add')[0] as [Favorite]
    expect(added).toMatchObject({ type: savedType, content: text.trim(), title: text.slice(0, 50), groupId: '', color: 'blue' })
    expect(added.linkMeta?.url).toBe(linkMeta?.url)
    expect(added.mimeType).toBe(mimeType)
    expect(added).toMatchObject({ originalMessageId: 'msg-1', sourceDeviceId: 'd1', direction: 'receive' })
    expect(wrapper!.emitted('saved')![0]).toEqual([added])
    expect(wrapper!.emitted('update:visible')!.at(-1)).toEqual([false])
    if (linkMeta) {
      await vi.waitFor(() => expect(store.favorites[0]!.linkMeta).toEqual({ url: linkMeta.url, title: 'Example' }))
    } else {
      expect(bridge.calls('fetch-link-meta')).toHaveLength(0)
    }
  })

  it('a chosen file shows its name and size and is saved as an image with its path', async () => {
    bridge.answer('select-files', { canceled: false, filePaths: ['/home/me/Pictures/Beach.PNG', '/home/me/other.txt'] })
    bridge.answer('get-file-stat', { size: 1536 })
    await open()
    await click('.favorite-dialog__mode:nth-child(2)')
    expect(saveButton().disabled).toBe(true)
    await click('.favorite-dialog__pick')
    expect(bridge.calls('get-file-stat')).toEqual([['/home/me/Pictures/Beach.PNG']])
    expect(el('.favorite-dialog__file-name')!.textContent).toBe('Beach.PNG')
    expect(el('.favorite-dialog__file .favorite-dialog__hint')!.textContent).toBe('1.5 KB')
    await click('.favorite-dialog__save')
    const [added] = bridge.calls('db:favorites:add')[0] as [Favorite]
    expect(added).toMatchObject({ type: 'image', content: 'Beach.PNG', filePath: '/home/me/Pictures/Beach.PNG', fileSize: 1536, mimeType: 'image/png' })

    // Back in text mode the file is dropped and the name stays as text.
    await wrapper!.setProps({ visible: false })
    await wrapper!.setProps({ visible: true })
    await click('.favorite-dialog__mode:nth-child(2)')
    await click('.favorite-dialog__pick')
    await click('.favorite-dialog__mode:nth-child(1)')
    await click('.favorite-dialog__save')
    const [second] = bridge.calls('db:favorites:add')[1] as [Favorite]
    expect(second).toMatchObject({ type: 'custom', content: 'Beach.PNG' })
    expect(second.filePath).toBeUndefined()
    expect(second.mimeType).toBeUndefined()
  })

  it('editing a link favorite changes only its note and group', async () => {
    const store = await open()
    const group = store.addGroup('Work', 'green')!
    const link = store.addFavorite({ type: 'link', content: 'https://example.com', groupId: '', linkMeta: { url: 'https://example.com' } })
    await wrapper!.setProps({ visible: false })
    await wrapper!.setProps({ visible: true, editItem: link })
    await nextTick()
    expect(el('.app-dialog__title')!.textContent).toBe('编辑收藏')
    expect(el('.favorite-dialog__modes')).toBeNull()
    await type('.favorite-dialog__content', 'https://changed.example.com')
    await type('.favorite-dialog__note', 'the docs')
    await click(`.favorite-dialog__chip[data-group="${group.id}"]`)
    await click('.favorite-dialog__save')
    expect(bridge.calls('db:favorites:update')).toEqual([[link.id, { note: 'the docs', groupId: group.id, color: 'green' }]])
    expect(store.favorites[0]!.content).toBe('https://example.com')
  })

  it('a new group takes the first free colour, is selected, and the row offers the next one', async () => {
    const store = await open()
    store.addGroup('A', 'blue')
    store.addGroup('B', 'green')
    await wrapper!.setProps({ visible: false })
    await wrapper!.setProps({ visible: true })
    await click('.favorite-dialog__new')
    expect(el('.favorite-dialog__color')!.getAttribute('title')).toBe('黄色')
    expect(el<HTMLButtonElement>('.favorite-dialog__group-ok')!.disabled).toBe(true)
    await type('.favorite-dialog__group-name', '  Trips ')
    el('.favorite-dialog__group-name input')!.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter' }))
    await nextTick()
    const created = store.groups.at(-1)!
    expect(created).toMatchObject({ name: 'Trips', color: 'teal' })
    expect(el(`.favorite-dialog__chip[data-group="${created.id}"]`)!.classList).toContain('is-on')
    await click('.favorite-dialog__new')
    expect(el('.favorite-dialog__color')!.getAttribute('title')).toBe('青色')
  })

  it('a new group named as an existing one is refused with a message; the row stays open with the name', async () => {
    const store = await open()
    store.addGroup('Work', 'blue')
    await wrapper!.setProps({ visible: false })
    await wrapper!.setProps({ visible: true })
    await click('.favorite-dialog__new')
    await type('.favorite-dialog__group-name', ' Work ')
    await click('.favorite-dialog__group-ok')
    expect(store.groups.map((group) => group.name)).toEqual(['Work'])
    expect(bridge.calls('db:groups:add')).toHaveLength(1)
    await vi.waitFor(() => expect(document.querySelector('.el-message')?.textContent).toContain('已有同名分组'))
    expect(el<HTMLInputElement>('.favorite-dialog__group-name input')!.value).toBe(' Work ')
    expect(el('.favorite-dialog__chip.is-on')!.getAttribute('data-group')).toBe('')
  })

  it('the chosen group is drawn in its colour: tint, text and border; each group has its dot', async () => {
    const store = await open()
    const group = store.addGroup('Trips', 'teal')!
    await wrapper!.setProps({ visible: false })
    await wrapper!.setProps({ visible: true })
    const chip = () => el(`.favorite-dialog__chip[data-group="${group.id}"]`)!
    expect(chip().getAttribute('style') ?? '').toBe('')
    expect(chip().querySelector<HTMLElement>('.favorite-dialog__dot')!.style.background).toBe('#facc15')
    await click(`.favorite-dialog__chip[data-group="${group.id}"]`)
    expect(chip().style.background).toBe('rgba(250, 204, 21, 0.1)')
    expect(chip().style.color).toBe('#eab308')
    expect(chip().style.borderColor).toBe('rgba(250, 204, 21, 0.2)')
  })

  it('the large editor gets the text and its applied text comes back into the form', async () => {
    await open({ prefill: { type: 'text', content: 'draft' } })
    await click('.favorite-dialog__large')
    expect(bridge.calls('open-markdown-editor')).toEqual([[{ content: 'draft', theme: 'light' }]])
    bridge.emit('markdown-editor:apply', { content: '## edited' })
    await nextTick()
    expect(el<HTMLTextAreaElement>('.favorite-dialog__content textarea')!.value).toBe('## edited')
    wrapper!.unmount()
    wrapper = undefined
    expect(bridge.listenerCount('markdown-editor:apply')).toBe(0)
  })
})

describe('FavoriteDialogHost', { timeout: 30_000 }, () => {
  it('opens from the dialog state of any view and closes it back', async () => {
    const state = useFavoriteDialog()
    wrapper = mount(FavoriteDialogHost, { attachTo: document.body })
    state.openAdd({ type: 'text', content: 'from the chat' })
    await nextTick()
    await nextTick()
    expect(el<HTMLTextAreaElement>('.favorite-dialog__content textarea')!.value).toBe('from the chat')
    await click('.favorite-dialog__cancel')
    expect(state.visible).toBe(false)
  })
})

describe('favoriteFileSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 1.234, '1.23 MB'],
    [1024 ** 4 * 2, '2048 GB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(favoriteFileSize(bytes)).toBe(text)
  })
})
