import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { getActivePinia } from 'pinia'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import F2fDrawer from '../F2fDrawer.vue'

// Mounting with Element Plus is slow on a busy machine.
describe('F2fDrawer', { timeout: 30_000 }, () => {
  let bridge: RecordingBridge

  beforeEach(() => {
    bridge = useRecordingBridge()
    bridge.answer('get-file-stat', (path: unknown) => ({ size: String(path).length * 100 }))
    bridge.answer('select-files', { canceled: false, filePaths: ['/home/u/a.png', '/home/u/b.pdf'] })
    window.api = { getPathForFile: (file) => `/drop/${(file as unknown as File).name}` }
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  const mountDrawer = async (visible: boolean) => {
    const drawer = mount(F2fDrawer, { props: { visible }, global: { plugins: [ElementPlus, getActivePinia()!] }, attachTo: document.body })
    await flushPromises()
    return drawer
  }
  const staged = () => [...document.querySelectorAll('[data-testid="f2f-staged"]')].map((row) => row.textContent?.trim().split(' · ')[0])

  it('keeps the native mode on exactly while shown and answers a request from its dialog', async () => {
    const drawer = await mountDrawer(false)
    expect(bridge.calls('set-f2f-active')).toEqual([[false]])
    await drawer.setProps({ visible: true })
    await flushPromises()
    expect(bridge.calls('set-f2f-active')).toEqual([[false], [true]])
    bridge.emit('f2f-request-received', { requestId: 'r7', device: { id: 'p1', name: 'Phone', ip: '10.0.0.9' } })
    await flushPromises()
    const accept = [...document.querySelectorAll('.el-button--primary')].find((button) => button.closest('.el-dialog')) as HTMLElement
    expect(accept.closest('.el-dialog')?.textContent).toContain('Phone')
    accept.click()
    await flushPromises()
    expect(bridge.sends('f2f-response-r7')).toEqual([[{ accepted: true }]])
    await drawer.setProps({ visible: false })
    await flushPromises()
    expect(bridge.calls('set-f2f-active').at(-1)).toEqual([false])
  })

  it('stages picked and dropped files once each, until removed', async () => {
    await mountDrawer(true)
    ;(document.querySelector('[data-testid="f2f-add-files"]') as HTMLElement).click()
    await flushPromises()
    expect(staged()).toEqual(['a.png', 'b.pdf'])
    const drop = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent
    Object.defineProperty(drop, 'dataTransfer', { value: { files: [new File(['x'], 'c.txt')], types: ['Files'] } })
    document.querySelector('[data-testid="f2f-drawer"]')?.dispatchEvent(drop)
    ;(document.querySelector('[data-testid="f2f-add-files"]') as HTMLElement).click()
    await flushPromises()
    expect(staged()).toEqual(['a.png', 'b.pdf', 'c.txt'])
    ;(document.querySelector('[data-testid="f2f-staged"] button') as HTMLElement).click()
    await flushPromises()
    expect(staged()).toEqual(['b.pdf', 'c.txt'])
  })
})
