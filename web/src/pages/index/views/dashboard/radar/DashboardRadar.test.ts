import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import type { Device } from '@/stores/devices'
import DashboardRadar from './DashboardRadar.vue'

const device = (id: string, status: 'online' | 'offline' = 'online'): Device => ({ id, name: id, status, ip: `10.0.0.${id.length}`, lastSeen: new Date(0) })

function mountRadar(devices: Device[]) {
  window.api = { getPathForFile: (file) => file.path ?? '' }
  return mount(DashboardRadar, { props: { devices }, attachTo: document.body })
}

function dropFiles(paths: string[]) {
  return { dataTransfer: { files: paths.map((path) => ({ path })), dropEffect: 'none' } }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('device radar', () => {
  it('reports a click 220 ms after it, and a double click alone', async () => {
    const wrapper = mountRadar([device('a')])
    const card = wrapper.get('[data-device-id="a"]')
    await card.trigger('pointerdown', { button: 0, clientX: 10, clientY: 10 })
    window.dispatchEvent(new Event('pointerup'))
    vi.advanceTimersByTime(219)
    expect(wrapper.emitted('click-device')).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(wrapper.emitted('click-device')).toEqual([['a']])

    await card.trigger('pointerdown', { button: 0, clientX: 10, clientY: 10 })
    window.dispatchEvent(new Event('pointerup'))
    await card.trigger('dblclick')
    vi.advanceTimersByTime(500)
    expect(wrapper.emitted('click-device')).toHaveLength(1)
    expect(wrapper.emitted('dblclick-device')).toEqual([['a']])
  })

  it('sends files dropped on an online device, and nothing for an offline one', async () => {
    const wrapper = mountRadar([device('on'), device('off', 'offline')])
    await wrapper.get('[data-device-id="on"]').trigger('drop', dropFiles(['/tmp/a.txt']))
    await wrapper.get('[data-device-id="off"]').trigger('drop', dropFiles(['/tmp/b.txt']))
    expect(wrapper.emitted('drop-on-device')).toEqual([[{ filePaths: ['/tmp/a.txt'], deviceId: 'on' }]])
    await wrapper.get('[data-test="radar-centre"]').trigger('drop', dropFiles([]))
    expect(wrapper.emitted('drop-on-center')).toEqual([[{ filePaths: [] }]])
  })

  it('shows a success mark for 1.5 s and keeps loading until replaced', async () => {
    const wrapper = mountRadar([device('a')])
    const radar = wrapper.vm as unknown as { showSendResult(id: string, state: string): void }
    // Each mark is a drawing of the icon set, not a glyph.
    const markIcon = (state: string) => {
      const mark = wrapper.get(`[data-result="${state}"]`)
      return { drawn: mark.find('.ms-icon svg').exists(), text: mark.text() }
    }
    radar.showSendResult('a', 'loading')
    vi.advanceTimersByTime(5000)
    await wrapper.vm.$nextTick()
    expect(markIcon('loading')).toEqual({ drawn: true, text: '' })
    radar.showSendResult('a', 'error')
    await wrapper.vm.$nextTick()
    expect(markIcon('error')).toEqual({ drawn: true, text: '' })
    radar.showSendResult('a', 'success')
    vi.advanceTimersByTime(1499)
    await wrapper.vm.$nextTick()
    expect(markIcon('success')).toEqual({ drawn: true, text: '' })
    vi.advanceTimersByTime(1)
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-result]').exists()).toBe(false)
  })

  it('offers the add-device card when there is no device', async () => {
    const wrapper = mountRadar([])
    await wrapper.get('.radar__add').trigger('click')
    expect(wrapper.emitted('add-device')).toHaveLength(1)
  })
})

describe('reordering by dragging', () => {
  const four = () => ['a', 'b', 'c', 'd'].map((id) => device(id))
  // The radar is 400 x 400 at the page's corner: its centre is (200, 200), the top slot near (200, 36).
  const box = { left: 0, top: 0, width: 400, height: 400, right: 400, bottom: 400, x: 0, y: 0, toJSON: () => ({}) }
  const move = (x: number, y: number) => {
    window.dispatchEvent(Object.assign(new Event('pointermove'), { clientX: x, clientY: y }))
    vi.advanceTimersByTime(20)
  }

  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(box as DOMRect)
  })
  afterEach(() => vi.restoreAllMocks())

  it('moves the top device of four to the right slot and reports the order once, on release', async () => {
    const wrapper = mountRadar(four())
    await wrapper.get('[data-device-id="a"]').trigger('pointerdown', { button: 0, clientX: 200, clientY: 36 })
    move(260, 50)
    move(330, 120)
    expect(wrapper.emitted('update-device-order')).toBeUndefined()
    move(380, 200)
    window.dispatchEvent(new Event('pointerup'))
    expect(wrapper.emitted('update-device-order')).toEqual([[['b', 'a', 'c', 'd']]])
    vi.advanceTimersByTime(1000)
    expect(wrapper.emitted('click-device')).toBeUndefined()
  })

  it('counts a press that moved 5 px as a click, not a drag', async () => {
    const wrapper = mountRadar(four())
    await wrapper.get('[data-device-id="a"]').trigger('pointerdown', { button: 0, clientX: 200, clientY: 36 })
    move(203, 40)
    window.dispatchEvent(new Event('pointerup'))
    vi.advanceTimersByTime(220)
    expect(wrapper.emitted('update-device-order')).toBeUndefined()
    expect(wrapper.emitted('click-device')).toEqual([['a']])
  })
})
