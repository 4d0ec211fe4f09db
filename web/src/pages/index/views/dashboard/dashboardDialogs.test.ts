import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useAppSettings } from '@/stores'
import OwnDeviceDialog from '../../components/OwnDeviceDialog.vue'
import PairingQrDialog from '../../components/PairingQrDialog.vue'

vi.setConfig({ testTimeout: 30_000 })

let bridge: RecordingBridge
beforeEach(() => {
  bridge = useRecordingBridge()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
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
})

describe('own-device dialog', () => {
  it.each([
    ['  Studio  ', { name: 'Old', defaultName: 'Default', model: 'X1' }, 'Studio'],
    ['', { name: 'Old', defaultName: 'Default', model: 'X1' }, 'Default'],
    ['  ', { name: 'Old', model: 'X1' }, 'X1'],
    ['', { name: 'Old' }, 'My Device'],
  ])('saving %j over %o stores %s and tells the tray', async (typed, record, expected) => {
    bridge.answer('get-current-device', record)
    const wrapper = mount(OwnDeviceDialog, { props: { modelValue: false }, global: { plugins: [ElementPlus] }, attachTo: document.body })
    await wrapper.setProps({ modelValue: true })
    await flushPromises()
    ;(document.querySelector('[data-test="own-device-edit"]') as HTMLElement).click()
    await flushPromises()
    const input = document.querySelector('[data-test="own-device-input"] input, input[data-test="own-device-input"]') as HTMLInputElement
    input.value = typed
    input.dispatchEvent(new Event('input'))
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(useAppSettings().get('deviceName')).toBe(expected)
    expect(bridge.sends('tray-update-self-name')).toEqual([[expected]])
    expect(wrapper.emitted('updated')?.[0]?.[0]).toMatchObject({ name: expected })
    wrapper.unmount()
  })
})
