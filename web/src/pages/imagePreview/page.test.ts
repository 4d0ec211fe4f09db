import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useFavoriteDialog } from '@/stores/favorites'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import App from './App.vue'
import AppTooltip from '@/components/AppTooltip/AppTooltip.vue'
import { installFakeBridge } from '@/test/fakeBridge'
import { tooltipOf } from '@/test/tooltip'

const render = vi.hoisted(() => ({ result: null as string | null }))
vi.mock('@/utils/imageRender', () => ({ renderImageDataUrl: async () => render.result }))
vi.mock('@/utils/tips', () => ({ tips: { success: vi.fn(), error: vi.fn() } }))

let wrapper: VueWrapper | undefined
beforeEach(() => setActivePinia(createPinia()))
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

const images = [
  { url: 'ombrelin-file://localhost/%2Ftmp%2Fa.png', name: 'a.png' },
  { url: 'https://example.org/b.png', name: 'b.png' },
  { url: '/shell/file?path=%2Ftmp%2Fc.mp4', name: 'c.mp4', filePath: '/tmp/c.mp4' },
]

async function open(initialIndex = 0, list: unknown[] = images) {
  const bridge = installFakeBridge({ 'video:get-meta': () => ({ thumbnailUrl: 'data:image/png;base64,T' }) })
  wrapper = mount(App, { attachTo: document.body })
  window.dispatchEvent(new MessageEvent('message', { data: { images: list, initialIndex }, source: window }))
  await flushPromises()
  return bridge
}

const key = async (init: KeyboardEventInit) => {
  document.dispatchEvent(new KeyboardEvent('keydown', init))
  await flushPromises()
}
const shown = () => wrapper!.find('[data-test="name"]').text()
const invokedOn = (bridge: { invoked: Array<[string, unknown[]]> }, channel: string) =>
  bridge.invoked.filter(([name]) => name === channel).map(([, args]) => args)

describe('the image preview page', () => {
  it('steps through the list with the arrow keys, stopping at both ends', async () => {
    await open(1)
    expect(shown()).toBe('b.png')
    await key({ key: 'ArrowRight' })
    expect(shown()).toBe('c.mp4')
    await key({ key: 'ArrowRight' })
    expect(shown()).toBe('c.mp4')
    await key({ key: 'ArrowLeft' })
    await key({ key: 'ArrowLeft' })
    await key({ key: 'ArrowLeft' })
    expect(shown()).toBe('a.png')
  })

  it('a list of one item has no previous and next buttons', async () => {
    await open(0, [images[0]])
    expect(wrapper!.find('[data-test="previous"]').exists()).toBe(false)
    await key({ key: 'ArrowRight' })
    expect(shown()).toBe('a.png')
  })

  it('a video shows "copy video" and no zoom or rotation; it asks for its thumbnail', async () => {
    const bridge = await open(2)
    const tips = wrapper!.findAllComponents(AppTooltip).map((tip) => tip.props('content'))
    expect(tips).toContain('复制视频')
    expect(tips).not.toContain('复制图片')
    expect(wrapper!.find('[data-test="copy"]').attributes('title')).toBeUndefined()
    expect(wrapper!.find('[data-test="zoom-in"]').exists()).toBe(false)
    expect(wrapper!.find('[data-test="rotate"]').exists()).toBe(false)
    expect(invokedOn(bridge, 'video:get-meta')).toEqual([['/tmp/c.mp4']])
  })

  it('the upright volume slider mutes at 0, and unmuting from 0 brings the volume to 0.7', async () => {
    await open(2)
    const volume = wrapper!.get('[data-test="volume"]')
    const video = wrapper!.get('video').element as HTMLVideoElement
    expect(volume.attributes('aria-orientation')).toBe('vertical')
    ;(volume.element as HTMLInputElement).value = '0'
    await volume.trigger('input')
    expect(video.muted).toBe(true)
    await wrapper!.get('[data-test="mute"]').trigger('click')
    expect(video.muted).toBe(false)
    expect(video.volume).toBe(0.7)
    expect((volume.element as HTMLInputElement).value).toBe('0.7')
  })

  it('Space plays a paused video and pauses a playing one', async () => {
    await open(2)
    const video = wrapper!.get('video').element as HTMLVideoElement
    let paused = true
    Object.defineProperty(video, 'paused', { get: () => paused, configurable: true })
    video.play = vi.fn(async () => void (paused = false))
    video.pause = vi.fn(() => void (paused = true))
    await key({ key: ' ' })
    expect(video.play).toHaveBeenCalledTimes(1)
    expect(paused).toBe(false)
    await key({ key: ' ' })
    expect(video.pause).toHaveBeenCalledTimes(1)
    expect(paused).toBe(true)
  })

  it('the speed menu sets the rate and closes; the controls hide 2.5 s after the last move unless it is open', async () => {
    await open(2)
    vi.useFakeTimers()
    try {
      const video = wrapper!.get('video').element as HTMLVideoElement
      const controls = () => (wrapper!.get('.controls').element as HTMLElement).style.display !== 'none'
      await wrapper!.get('.speed > button').trigger('click')
      const choices = wrapper!.findAll('.speed-menu li')
      expect(choices.map((choice) => choice.text())).toEqual(['3 倍', '2 倍', '1.5 倍', '1.25 倍', '1 倍', '0.5 倍'])
      await choices[1]!.trigger('click')
      expect(video.playbackRate).toBe(2)
      expect(wrapper!.find('.speed-menu').exists()).toBe(false)
      expect(wrapper!.get('.speed > button').text()).toBe('2x')

      await wrapper!.get('.player').trigger('pointermove')
      await vi.advanceTimersByTimeAsync(2499)
      expect(controls()).toBe(true)
      await vi.advanceTimersByTimeAsync(1)
      expect(controls()).toBe(false)

      await wrapper!.get('.player').trigger('pointermove')
      await wrapper!.get('.speed > button').trigger('click')
      await vi.advanceTimersByTimeAsync(3000)
      expect(controls()).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })

  it('while the seek slider is held the time does not follow playback; letting go sets the position', async () => {
    await open(2)
    const video = wrapper!.get('video').element as HTMLVideoElement
    const seek = wrapper!.get('.seek')
    const time = () => wrapper!.get('.time').text()
    ;(seek.element as HTMLInputElement).value = '75'
    await seek.trigger('input')
    expect(video.currentTime).toBe(75)
    video.currentTime = 10
    await wrapper!.get('video').trigger('timeupdate')
    expect(time()).toMatch(/^1:15 \//)
    await seek.trigger('change')
    await wrapper!.get('video').trigger('timeupdate')
    expect(time()).toMatch(/^1:15 \//)
    video.currentTime = 80
    await wrapper!.get('video').trigger('timeupdate')
    expect(time()).toMatch(/^1:20 \//)
  })

  it('names each gallery picture in the page\'s tooltip', async () => {
    await open(0)
    const thumb = wrapper!.get('[data-thumb="1"]')
    expect(thumb.attributes('title')).toBeUndefined()
    expect(await tooltipOf(thumb)).toBe('b.png')
  })

  it('zoom keys and the rotate button change the image, and a new item resets the view', async () => {
    await open(0)
    for (const button of ['zoom-out', 'zoom-in']) {
      expect(wrapper!.find(`[data-test="${button}"] .ms-icon svg`).exists()).toBe(true)
      expect(wrapper!.find(`[data-test="${button}"]`).text()).toBe('')
    }
    for (let i = 0; i < 12; i++) await key({ key: '+' })
    await wrapper!.find('[data-test="rotate"]').trigger('click')
    expect(wrapper!.find('[data-test="image"]').attributes('style')).toContain('scale(10) rotate(-90deg)')
    await key({ key: 'ArrowRight' })
    expect(wrapper!.find('[data-test="image"]').attributes('style')).toContain('scale(1) rotate(0deg)')
  })

  it('copies a readable image as its picture and a tainted one by its file path', async () => {
    const bridge = await open(0)
    render.result = 'data:image/png;base64,P'
    await key({ key: 'c', ctrlKey: true })
    render.result = null
    await wrapper!.find('[data-test="copy"]').trigger('click')
    await flushPromises()
    expect(invokedOn(bridge, 'image-preview:copy-clipboard')).toEqual([[{ dataUrl: 'data:image/png;base64,P' }], [{ filePath: '/tmp/a.png' }]])
  })

  it('an image from elsewhere that cannot be read back is not copied', async () => {
    const bridge = await open(1)
    render.result = null
    await wrapper!.find('[data-test="copy"]').trigger('click')
    await flushPromises()
    expect(invokedOn(bridge, 'image-preview:copy-clipboard')).toEqual([])
  })

  it('save as hands the program the path, the picture and the name', async () => {
    const bridge = await open(0)
    render.result = 'data:image/png;base64,P'
    await wrapper!.find('[data-test="save-as"]').trigger('click')
    await flushPromises()
    expect(invokedOn(bridge, 'image-preview:save-as')).toEqual([[{ filePath: '/tmp/a.png', dataUrl: 'data:image/png;base64,P', fileName: 'a.png' }]])
  })

  it('keys typed into a text field are left alone', async () => {
    await open(0)
    const input = document.createElement('input')
    document.body.appendChild(input)
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))
    await flushPromises()
    expect(shown()).toBe('a.png')
    input.remove()
  })

  it('add to favorites opens the favorite dialog with the item; while it is open the keys leave the preview alone', async () => {
    await open(2)
    await wrapper!.find('[data-test="favorite"]').trigger('click')
    const dialog = useFavoriteDialog()
    expect(dialog.visible).toBe(true)
    expect(dialog.prefill).toEqual({ type: 'file', content: images[2]!.url, filePath: '/tmp/c.mp4', mimeType: 'video/mp4' })
    await key({ key: 'ArrowLeft' })
    expect(shown()).toBe('c.mp4')
  })
})
