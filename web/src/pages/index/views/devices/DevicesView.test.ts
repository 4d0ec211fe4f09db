import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useDeviceStore } from '@/stores/devices'
import DevicesView from './DevicesView.vue'

// Mounting with Element Plus is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 })

const Blank = defineComponent({ render: () => h('div') })
const desk = { id: 'desk-id', name: 'Desk', ip: '10.0.0.2', port: 38888, lastSeen: '2026-01-01T00:00:00.000Z' }
let bridge: RecordingBridge

beforeEach(() => {
  bridge = useRecordingBridge()
  bridge.answer('db:kv:get', (key: unknown) => (key === 'devices-migrated' ? '1' : null))
  bridge.answer('db:devices:getAll', [desk])
  bridge.answer('get-current-device', { id: 'me', name: 'This PC', ip: '10.0.0.1' })
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function mountDevices() {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/devices', component: Blank }] })
  await router.push('/devices')
  const devices = useDeviceStore()
  await devices.started
  const wrapper = mount(DevicesView, { global: { plugins: [router, ElementPlus], stubs: { PairingQrDialog: Blank, OwnDeviceDialog: Blank } }, attachTo: document.body })
  await flushPromises()
  return { wrapper, devices }
}

async function probe(address: string) {
  const field = document.querySelector('input[data-testid="bind-by-ip-address"]') as HTMLInputElement
  field.value = address
  field.dispatchEvent(new Event('input'))
  await flushPromises()
  ;(document.querySelector('[data-testid="bind-by-ip-probe"]') as HTMLElement).click()
  await flushPromises()
}

describe('devices page', () => {
  it("shows a bound device whose address answers with another id as a conflict, keeping the bound device's id", async () => {
    bridge.answer('probe-ip', (ip: unknown) => ({ success: true, device: { id: 'tablet-id', name: 'Tablet', ip, port: 38888, type: 'tablet_mac' } }))
    const { wrapper, devices } = await mountDevices()
    expect(wrapper.find('[data-testid="device-conflict"]').exists()).toBe(false)

    await wrapper.get('[data-testid="devices-bind-by-ip"]').trigger('click')
    await flushPromises()
    await probe('10.0.0.2')
    expect(bridge.calls('probe-ip')).toEqual([['10.0.0.2', 38888]])
    expect(document.querySelector('[data-testid="bind-by-ip-found"]')?.textContent).toContain('Tablet')
    expect(document.querySelector('[data-testid="bind-by-ip-conflict"]')?.textContent).toContain('「Desk」')
    expect(document.querySelector('[data-testid="bind-by-ip-bind"]')).not.toBeNull()

    const conflict = wrapper.get('[data-testid="device-card-desk-id"] [data-testid="device-conflict"]')
    expect(conflict.text()).toContain('Tablet')
    expect(conflict.attributes('title')).toContain('「Tablet」')
    expect(devices.boundDevices.map((device) => [device.id, device.ip])).toEqual([['desk-id', '10.0.0.2']])
  })

  it('shows no conflict when the bound address answers with the bound id or another address answers', async () => {
    bridge.answer('probe-ip', (ip: unknown) => ({ success: true, device: { id: ip === '10.0.0.2' ? 'desk-id' : 'tablet-id', name: 'Seen', ip, port: 38888 } }))
    const { wrapper } = await mountDevices()
    await wrapper.get('[data-testid="devices-bind-by-ip"]').trigger('click')
    await flushPromises()
    await probe('10.0.0.2')
    expect(document.querySelector('[data-testid="bind-by-ip-error"]')?.textContent).toContain('该设备已绑定')
    await probe('10.0.0.7')
    expect(document.querySelector('[data-testid="bind-by-ip-found"]')).not.toBeNull()
    expect(document.querySelector('[data-testid="bind-by-ip-conflict"]')).toBeNull()
    expect(wrapper.find('[data-testid="device-conflict"]').exists()).toBe(false)
  })
})
