import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { localFileUrl } from '@/utils/file'
import TransferGridCard, { type TransferCardItem } from './TransferGridCard.vue'

const item = (patch: Partial<TransferCardItem>): TransferCardItem => ({
  id: 'r1',
  type: 'file',
  name: 'photo.png',
  size: 2048,
  status: 'completed',
  direction: 'receive',
  deviceId: 'd1',
  deviceName: 'Phone',
  timestamp: new Date(),
  ...patch,
})

// Mounting with Element Plus is slow on a busy machine.
describe('TransferGridCard', { timeout: 30_000 }, () => {
  let bridge: RecordingBridge
  beforeEach(() => {
    bridge = useRecordingBridge()
  })
  const mountCard = (props: { item: TransferCardItem } & Record<string, unknown>) => mount(TransferGridCard, { props, global: { plugins: [ElementPlus] } })

  it('shows an image from its resolved path, drags that file out, and opens it as media', async () => {
    const card = mountCard({ item: item({ filePath: undefined }), resolveFilePath: () => '/store/d1/photo.png' })
    const image = card.find('img.transfer-card__image')
    expect(image.attributes('src')).toBe(localFileUrl('/store/d1/photo.png'))
    await image.trigger('dragstart')
    expect(bridge.sends('start-drag')).toEqual([[{ filePath: '/store/d1/photo.png', icon: '/store/d1/photo.png' }]])
    await image.trigger('click')
    expect(Object.keys(card.emitted())).toEqual(expect.arrayContaining(['media-click', 'click']))
    expect(card.emitted('click')).toHaveLength(1)
    expect(card.attributes('data-transfer-id')).toBe('r1')
  })

  it('toggles its selection instead of opening while editing, and hides its actions', async () => {
    const card = mountCard({ item: item({}), isEditing: true, isSelected: true, showDeleteAction: true })
    await card.trigger('click')
    await card.find('.transfer-card__check').trigger('click')
    expect(card.emitted('toggle-select')).toHaveLength(2)
    expect(card.emitted('click')).toBeUndefined()
    expect(card.find('.transfer-card__actions').exists()).toBe(false)
    expect(card.classes()).toContain('frame-selected')
    await card.trigger('contextmenu')
    expect(card.emitted('contextmenu')?.[0]?.[1]).toMatchObject({ id: 'r1' })
  })

  it.each([
    ['a text', { type: 'text', content: 'hello there', name: 'hello there' }, ['hello there', '11字'], 'frame-'],
    ['a link', { type: 'text', content: 'https://example.org', name: 'x' }, ['https://example.org'], 'frame-'],
    ['an empty text, whatever its name', { type: 'text', content: '', name: 'note.txt' }, ['文本内容不可用'], 'frame-'],
    ['a failed file', { name: 'a.bin', status: 'failed', error: 'DISK_FULL' }, ['a.bin', '2.0 KB'], 'frame-failed'],
    ['a file the peer cancelled', { name: 'a.bin', status: 'cancelled', cancelledByPeer: true }, ['对方已取消'], 'frame-cancelled'],
    ['a running file', { name: 'a.bin', status: 'downloading', progress: 42.4 }, ['42%'], 'frame-running'],
    ['a face-to-face file', { name: 'a.bin', isF2f: true }, ['面对面快传', 'Phone'], 'frame-'],
  ])('draws %s', (_case, drawn, texts, frame) => {
    const patch = drawn as Partial<TransferCardItem>
    const card = mountCard({ item: item(patch) })
    for (const text of texts) expect(card.text()).toContain(text)
    if (patch.type === 'text') expect(card.find('.transfer-card__text').text()).toBe(texts[0])
    if (frame !== 'frame-') expect(card.classes()).toContain(frame)
    else expect(card.classes().some((name) => name.startsWith('frame-'))).toBe(false)
    expect(card.find('.transfer-card__text.is-link').exists()).toBe(patch.content === 'https://example.org')
    expect(card.find('.transfer-card__actions').exists()).toBe(patch.status !== 'downloading')
  })

  it('offers favorite, delete and the device from its footer', async () => {
    const card = mountCard({ item: item({}), showFavoriteAction: true, isFavorited: true, showDeleteAction: true, deviceName: 'My Phone' })
    expect(card.find('.transfer-card__device').text()).toContain('My Phone')
    await card.find('[title="取消收藏"]').trigger('click')
    await card.find('[data-testid="transfer-card-delete"]').trigger('click')
    await card.find('.transfer-card__device').trigger('click')
    await flushPromises()
    expect(card.emitted('favorite')).toHaveLength(1)
    expect(card.emitted('delete')).toHaveLength(1)
    expect(card.emitted('device-click')?.[0]?.[0]).toMatchObject({ deviceId: 'd1' })
    expect(card.emitted('click')).toBeUndefined()
  })

  // Icons come from the pages' own set: no emoji or symbol glyphs on the buttons.
  it('opens the folder of a file and deletes from icon buttons', async () => {
    const card = mountCard({ item: item({ filePath: '/home/me/photo.png' }), showFolderAction: true, showDeleteAction: true })
    for (const test of ['transfer-card-folder', 'transfer-card-delete']) {
      const button = card.find(`[data-testid="${test}"]`)
      expect(button.find('.ms-icon svg').exists()).toBe(true)
      expect(button.text()).toBe('')
    }
    await card.find('[data-testid="transfer-card-folder"]').trigger('click')
    await flushPromises()
    expect(bridge.calls('show-item-in-folder')).toEqual([['/home/me/photo.png']])
    expect(card.emitted('click')).toBeUndefined()
  })

  it('copies a file through the native side and a text to the clipboard from its copy button, then holds the button', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const file = mountCard({ item: item({ filePath: '/keep/photo.png' }), showTips: false })
    const text = mountCard({ item: item({ id: 'r2', type: 'text', name: 'hi', content: 'hello', filePath: undefined }), showTips: false })
    for (const card of [file, text]) {
      await card.find('.transfer-card__copy').trigger('click')
      await flushPromises()
      expect(card.find('.transfer-card__copy').attributes('disabled')).toBeDefined()
      expect(card.emitted('click')).toBeUndefined()
    }
    expect(bridge.calls('copy-file-to-clipboard')).toEqual([['/keep/photo.png']])
    expect(writeText).toHaveBeenCalledWith('hello')
  })
})
