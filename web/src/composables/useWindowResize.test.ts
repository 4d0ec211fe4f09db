import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { createPinia } from 'pinia'
import type { Component } from 'vue'
import { setShell } from '@/shell'
import { createShell, type Shell } from '@/shell/shell'
import { RecordingTransport } from '@/test/recordingTransport'
import { useRecordingBridge } from '@/test/recordingBridge'
import ChatPopupView from '@/pages/chatPopup/ChatPopupView.vue'
import ChatSearchView from '@/pages/chatSearch/ChatSearchView.vue'

const pages: Array<[string, Component]> = [
  ['the chat pop-up', ChatPopupView],
  ['the chat search window', ChatSearchView],
]

const open = (page: Component) => mount(page, { global: { plugins: [ElementPlus, createPinia()] }, attachTo: document.body })

describe('resizes of the shell window', { timeout: 30_000 }, () => {
  let transport: RecordingTransport
  beforeEach(() => {
    useRecordingBridge()
    transport = new RecordingTransport()
    setShell(createShell(transport, 'chatPopup_d1'))
  })
  afterEach(() => {
    setShell(undefined)
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it.each(pages)('reach %s as DOM "resize" events while it is shown', async (_name, page) => {
    const resized = vi.fn()
    window.addEventListener('resize', resized)
    const view = open(page)
    await flushPromises()
    transport.emitFromNative('window-resized', { width: 640, height: 480 })
    transport.emitFromNative('window-resized', { width: 700, height: 520 })
    expect(resized).toHaveBeenCalledTimes(2)
    view.unmount()
    await flushPromises()
    transport.emitFromNative('window-resized', { width: 720, height: 540 })
    expect(resized).toHaveBeenCalledTimes(2)
    window.removeEventListener('resize', resized)
  })

  it.each(pages)('%s says so when it cannot listen to them', async (_name, page) => {
    const refusing: Shell = { ...createShell(transport, 'chatPopup_d1'), listen: () => Promise.reject('no events here') }
    setShell(refusing)
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    open(page)
    await flushPromises()
    expect(logged).toHaveBeenCalledWith('Failed to listen to resize event:', 'no events here')
  })
})
