import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { installFakeBridge } from '@/test/fakeBridge'
import UpdateNotification from './UpdateNotification.vue'

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  localStorage.clear()
})

describe('update notification', () => {
  it('downloads a silently found version at once when automatic updates are on', async () => {
    localStorage.setItem('app-settings', JSON.stringify({ autoUpdate: true }))
    const { emit, sent } = installFakeBridge()
    const wrapper = mount(UpdateNotification)
    emit('updater-status', { status: 'available', version: '1.0.19', isSilent: true })
    await wrapper.vm.$nextTick()
    expect(sent).toEqual([['download-update', []]])
    expect(wrapper.get('[data-test="update-card"]').attributes('data-status')).toBe('downloading')
  })

  it('closes a silently found version from its close icon', async () => {
    const { emit } = installFakeBridge()
    const wrapper = mount(UpdateNotification)
    emit('updater-status', { status: 'available', version: '1.0.19', isSilent: true })
    await wrapper.vm.$nextTick()
    const close = wrapper.get('[data-test="update-close"]')
    expect(close.find('.ms-icon svg').exists()).toBe(true)
    expect(close.text()).toBe('')
    await close.trigger('click')
    expect(wrapper.find('[data-test="update-card"]').exists()).toBe(false)
  })

  it('shows a spinner while checking, and a found version on its own line under the title', async () => {
    const { emit } = installFakeBridge()
    const wrapper = mount(UpdateNotification)
    emit('updater-status', { status: 'checking', isSilent: false })
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-test="update-spinner"]').exists()).toBe(true)
    expect(wrapper.text()).toContain('请稍等...')
    emit('updater-status', { status: 'available', version: '1.0.19', notes: '', isSilent: false })
    await wrapper.vm.$nextTick()
    expect(wrapper.get('strong').text()).toBe('发现新版本')
    expect(wrapper.get('[data-test="update-version"]').text()).toBe('v1.0.19')
  })

  it('hides "nothing to update" after three seconds', async () => {
    const { emit } = installFakeBridge()
    const wrapper = mount(UpdateNotification)
    emit('updater-status', { status: 'not-available', isSilent: false })
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-status="not-available"]').exists()).toBe(true)
    vi.advanceTimersByTime(3000)
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-test="update-card"]').exists()).toBe(false)
  })
})
