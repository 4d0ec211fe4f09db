import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import VideoCard from './VideoCard.vue'

// Each "video:get-meta" call waits until the test answers it.
const pending = new Map<string, (meta: unknown) => void>()
vi.mock('@/utils/ipc', () => ({
  invoke: (_channel: string, path: string) => new Promise((resolve) => pending.set(path, resolve)),
}))

const meta = (name: string) => ({ thumbnailUrl: `thumb-${name}.png`, durationMs: 61000, width: 640, height: 360 })

function answer(path: string, value: unknown) {
  pending.get(path)?.(value)
  pending.delete(path)
  return flushPromises()
}

function shown(wrapper: ReturnType<typeof mount>) {
  return {
    thumbnail: wrapper.find('img').exists() ? (wrapper.find('img').attributes('src') ?? null) : null,
    spinning: wrapper.find('.video-card__loading.video-card__shimmer .video-card__spinner').exists(),
  }
}

describe('VideoCard', () => {
  beforeEach(() => pending.clear())

  it('forgets a load whose path was cleared meanwhile', async () => {
    const wrapper = mount(VideoCard, { props: { filePath: '/v/a.mp4' } })
    expect(shown(wrapper)).toEqual({ thumbnail: null, spinning: true })
    await wrapper.setProps({ filePath: undefined })
    expect(shown(wrapper)).toEqual({ thumbnail: null, spinning: false })
    await answer('/v/a.mp4', meta('a'))
    expect(shown(wrapper)).toEqual({ thumbnail: null, spinning: false })
  })

  it('stops spinning when it turns to a known path during another load', async () => {
    const wrapper = mount(VideoCard, { props: { filePath: '/v/gone.mp4' } })
    await answer('/v/gone.mp4', null)
    await wrapper.setProps({ filePath: '/v/b.mp4' })
    expect(shown(wrapper).spinning).toBe(true)
    await wrapper.setProps({ filePath: '/v/gone.mp4' })
    expect(shown(wrapper)).toEqual({ thumbnail: null, spinning: false })
    await answer('/v/b.mp4', meta('b'))
    expect(shown(wrapper)).toEqual({ thumbnail: null, spinning: false })
    expect(wrapper.emitted('missing')).toHaveLength(2)
  })

  it('shows only the newest of two loads, and reports a missing file once', async () => {
    const wrapper = mount(VideoCard, { props: { filePath: '/v/a.mp4' } })
    await wrapper.setProps({ filePath: '/v/c.mp4' })
    await answer('/v/c.mp4', null)
    await answer('/v/a.mp4', meta('a'))
    expect(shown(wrapper)).toEqual({ thumbnail: null, spinning: false })
    expect(wrapper.emitted('missing')).toHaveLength(1)
  })
})
