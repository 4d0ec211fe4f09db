import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useAppSettings } from '@/stores'
import { language } from '@/i18n/useLanguage'
import OwnDeviceDialog from '../../components/OwnDeviceDialog.vue'
import PairingQrDialog from '../../components/PairingQrDialog.vue'


let bridge: RecordingBridge
beforeEach(() => {
  bridge = useRecordingBridge()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
  language.currentLanguage.value = 'zh-CN'
  document.body.innerHTML = ''
})

describe('pairing QR dialog', () => {
  it.each([
    ['no address', false, { port: 38888 }],
    ['the unspecified address', false, { ip: '0.0.0.0', port: 38888 }],
    ['a LAN address', true, { ip: '192.168.1.20', port: 38888 }],
  ])('with %s shows a code: %s', async (_, code, device) => {
    bridge.answer('get-wifi-info', { ssid: 'Home' })
    bridge.answer('get-current-device', device)
    const wrapper = mount(PairingQrDialog, { props: { modelValue: false }, global: { plugins: [ElementPlus] }, attachTo: document.body })
    await wrapper.setProps({ modelValue: true })
    await flushPromises()
    const box = document.querySelector('[data-test="pairing-qr"]')!
    expect(box.textContent?.includes('未连接到局域网')).toBe(!code)
    expect(box.textContent).not.toContain('…')
    wrapper.unmount()
  })

  it('shows a spinner, and neither a code nor the no-network line, while the address is read', async () => {
    let answerWifi: (value: unknown) => void = () => {}
    bridge.answer('get-wifi-info', () => new Promise((resolve) => (answerWifi = resolve)))
    bridge.answer('get-current-device', { ip: '192.168.1.20', port: 38888 })
    const wrapper = mount(PairingQrDialog, { props: { modelValue: true }, global: { plugins: [ElementPlus] }, attachTo: document.body })
    await flushPromises()
    const box = document.querySelector('[data-test="pairing-qr"]')!
    expect(box.querySelector('[data-test="pairing-qr-loading"][role="progressbar"]')).not.toBeNull()
    expect(box.textContent).not.toContain('未连接到局域网')
    answerWifi({ ssid: 'Home' })
    await flushPromises()
    expect(box.querySelector('[data-test="pairing-qr-loading"]')).toBeNull()
    expect(document.body.textContent).toContain('192.168.1.20 : 38888')
    wrapper.unmount()
  })

  // The dashboard makes the dialog on its first opening, already open.
  it('made already open, reads the address at once', async () => {
    bridge.answer('get-wifi-info', { ssid: '以太网' })
    bridge.answer('get-current-device', { ip: '192.168.1.20', port: 38888 })
    const wrapper = mount(PairingQrDialog, { props: { modelValue: true }, global: { plugins: [ElementPlus] }, attachTo: document.body })
    await flushPromises()
    const box = document.querySelector('[data-test="pairing-qr"]')!
    expect(box.textContent).not.toContain('未连接到局域网')
    expect(document.body.textContent).toContain('192.168.1.20 : 38888')
    language.currentLanguage.value = 'en'
    await flushPromises()
    expect(document.body.textContent).toContain('Ethernet')
    wrapper.unmount()
  })
})

describe('own-device dialog', () => {
  const openDialog = async (record: Record<string, unknown>) => {
    bridge.answer('get-current-device', record)
    const wrapper = mount(OwnDeviceDialog, { props: { modelValue: false }, global: { plugins: [ElementPlus] }, attachTo: document.body })
    await wrapper.setProps({ modelValue: true })
    await flushPromises()
    return wrapper
  }
  // Starts renaming and types into the name field, as the user does.
  const typeName = async (typed: string) => {
    ;(document.querySelector('[data-test="own-device-edit"]') as HTMLElement).click()
    await flushPromises()
    const input = document.querySelector('input[data-test="own-device-input"], [data-test="own-device-input"] input') as HTMLInputElement
    input.value = typed
    input.dispatchEvent(new Event('input'))
    return input
  }
  const press = (input: HTMLInputElement, key: string) => input.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, bubbles: true }))

  it.each([
    ['  Studio  ', { name: 'Old', defaultName: 'Default', model: 'X1' }, 'Studio'],
    ['', { name: 'Old', defaultName: 'Default', model: 'X1' }, 'Default'],
    ['  ', { name: 'Old', model: 'X1' }, 'X1'],
    ['', { name: 'Old' }, 'My Device'],
  ])('saving %j over %o stores %s and tells the tray', async (typed, record, expected) => {
    const wrapper = await openDialog(record)
    press(await typeName(typed), 'Enter')
    await flushPromises()
    expect(useAppSettings().get('deviceName')).toBe(expected)
    expect(bridge.sends('tray-update-self-name')).toEqual([[expected]])
    expect(bridge.calls('set-device-name')).toEqual([[expected]])
    expect(wrapper.emitted('updated')?.[0]?.[0]).toMatchObject({ name: expected })
    wrapper.unmount()
  })

  it('draws its edit, confirm and copy buttons with icons, and the confirm button saves', async () => {
    const wrapper = await openDialog({ name: 'Old', ips: ['10.0.0.5'] })
    await typeName('Desk')
    await flushPromises()
    for (const test of ['own-device-confirm', 'own-device-copy-ip']) {
      const button = document.querySelector(`[data-test="${test}"]`)!
      expect(button.querySelector('.ms-icon svg')).not.toBeNull()
      expect(button.textContent?.trim()).toBe('')
    }
    ;(document.querySelector('[data-test="own-device-confirm"]') as HTMLElement).click()
    await flushPromises()
    expect(useAppSettings().get('deviceName')).toBe('Desk')
    const edit = document.querySelector('[data-test="own-device-edit"]')!
    expect(edit.querySelector('.ms-icon svg')).not.toBeNull()
    expect(edit.textContent?.trim()).toBe('')
    wrapper.unmount()
  })

  it('saves even when the native side has no "set-device-name"', async () => {
    bridge.answer('set-device-name', () => Promise.reject(new Error('unknown channel')))
    const wrapper = await openDialog({ name: 'Old' })
    press(await typeName('New'), 'Enter')
    await flushPromises()
    expect(useAppSettings().get('deviceName')).toBe('New')
    expect(document.body.textContent).toContain('设备名称已保存')
    wrapper.unmount()
  })

  // Dialogs close on an Escape that reaches the document; the field keeps its own Escape.
  it('Escape while renaming gives up the edit and keeps the dialog open', async () => {
    const wrapper = await openDialog({ name: 'Old' })
    const input = await typeName('Half typed')
    const reachedDocument = vi.fn()
    document.addEventListener('keydown', reachedDocument)
    onTestFinished(() => document.removeEventListener('keydown', reachedDocument))
    press(input, 'Escape')
    await flushPromises()
    expect(document.querySelector('[data-test="own-device-input"]')).toBeNull()
    expect(reachedDocument).not.toHaveBeenCalled()
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    expect(useAppSettings().get('deviceName')).toBeFalsy()
    wrapper.unmount()
  })

  it('says so when an address cannot be copied', async () => {
    const clipboard = Object.getOwnPropertyDescriptor(navigator, 'clipboard')
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) }, configurable: true })
    onTestFinished(() => {
      if (clipboard) Object.defineProperty(navigator, 'clipboard', clipboard)
      else delete (navigator as { clipboard?: unknown }).clipboard
    })
    const wrapper = await openDialog({ name: 'PC', ips: ['10.0.0.5'] })
    ;(document.querySelector('[data-test="own-device-copy-ip"]') as HTMLElement).click()
    await flushPromises()
    expect(document.body.textContent).toContain('复制失败')
    wrapper.unmount()
  })

  it('names an unknown platform in the current language', async () => {
    language.currentLanguage.value = 'en'
    const wrapper = await openDialog({ name: 'PC' })
    expect(document.querySelector('[data-test="own-device-platform"]')!.textContent).toBe('Unknown')
    wrapper.unmount()
  })
})
