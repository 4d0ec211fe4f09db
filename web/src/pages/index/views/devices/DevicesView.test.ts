import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useDeviceStore } from '@/stores/devices'
import DevicesView from './DevicesView.vue'
import { tooltipOf } from '@/test/tooltip'
import { useSmoothProgress } from './smoothProgress'
import { effectScope, nextTick, ref } from 'vue'

const shown = vi.hoisted(() => ({ errors: [] as string[] }))
vi.mock('@/utils/tips', async (original) => {
  const real = (await original()) as { tips: Record<string, unknown> }
  return { tips: { ...real.tips, error: (text: string) => shown.errors.push(text) } }
})

// Mounting with Element Plus is slow on a busy machine.

const Blank = defineComponent({ render: () => h('div') })
const desk = { id: 'desk-id', name: 'Desk', ip: '10.0.0.2', port: 38888, lastSeen: '2026-01-01T00:00:00.000Z' }
let bridge: RecordingBridge

beforeEach(() => {
  bridge = useRecordingBridge()
  bridge.answer('db:kv:get', (key: unknown) => (key === 'devices-migrated' ? '1' : null))
  bridge.answer('db:devices:getAll', [desk])
  bridge.answer('get-current-device', { id: 'me', name: 'This PC', ip: '10.0.0.1' })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  shown.errors.length = 0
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
  it('names the own device and all its addresses in the page\'s tooltips, and marks the bind button with a plus', async () => {
    bridge.answer('get-current-device', { id: 'me', name: 'This PC', ip: '10.0.0.1', ips: ['10.0.0.1', '192.168.7.4'] })
    const { wrapper } = await mountDevices()
    const name = wrapper.get('[data-testid="devices-own-name"]')
    const address = wrapper.get('[data-testid="devices-own-ip"]')
    expect(name.attributes('title')).toBeUndefined()
    expect(address.attributes('title')).toBeUndefined()
    expect(await tooltipOf(name)).toBe('This PC')
    expect(await tooltipOf(address)).toBe('10.0.0.1, 192.168.7.4')
    expect(wrapper.find('[data-testid="devices-bind-by-ip"] svg').exists()).toBe(true)
    // The card's silhouette: a frame shaped by the type, standing over its band.
    const frame = wrapper.get('[data-testid="device-frame"]')
    expect(frame.attributes('style')).toContain('width: 38px; height: 30px')
    expect(frame.element.previousElementSibling?.getAttribute('data-testid')).toBe('device-band')
  })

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
    expect(await tooltipOf(conflict)).toBe('该设备的地址现由另一台设备「Tablet」回应')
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

describe('devices page scans', () => {
  it('ends the scan when the native side cannot start one', async () => {
    const { wrapper, devices } = await mountDevices()
    bridge.answer('start-lan-scan', () => Promise.reject(new Error('no network')))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await wrapper.get('[data-testid="devices-scan"]').trigger('click')
    await flushPromises()
    expect(devices.isScanning).toBe(false)
    expect(wrapper.get('[data-testid="devices-scan"]').text()).toBe('扫描局域网设备')
    expect(shown.errors).toEqual(['扫描失败'])
  })

  it('shows the ring, the hint and then the status line with the count while scanning', async () => {
    const { wrapper, devices } = await mountDevices()
    bridge.answer('start-lan-scan', () => new Promise(() => {}))
    expect(wrapper.get('[data-testid="devices-tab-bound"]').classes()).toContain('is-active')
    await wrapper.get('[data-testid="devices-scan"]').trigger('click')
    await flushPromises()
    // A scan started from the bound tab shows it on the discovered one.
    expect(wrapper.get('[data-testid="devices-tab-discovered"]').classes()).toContain('is-active')
    expect(wrapper.get('[data-testid="devices-scanning"]').text()).toContain('请稍候，发现设备后会自动显示')
    expect(wrapper.get('[data-testid="devices-scan-percent"]').text()).toBe('0%')
    devices.discoveredDevices.push({ id: 'tab', name: 'Tab', status: 'online', lastSeen: new Date(), ip: '10.0.0.9' })
    await flushPromises()
    expect(wrapper.get('[data-testid="devices-scan-status"]').text()).toContain('已发现 1 台')
  })
})

describe('device cards', () => {
  it('names a syncing device as syncing and shows its battery and a monospace platform', async () => {
    const { wrapper, devices } = await mountDevices()
    const bound = devices.boundDevices[0]!
    Object.assign(bound, { status: 'syncing', battery: 87, platform: 'Android' })
    await flushPromises()
    const card = wrapper.get('[data-testid="device-card-desk-id"]')
    expect(card.get('[data-testid="device-status"]').text()).toBe('同步中')
    expect(card.get('[data-testid="device-battery"]').text()).toBe('87%')
    expect(card.get('[data-testid="device-platform"]').classes()).toContain('device-card__platform')
  })

  it('titles a card by its remark with the name below it, else by the name alone', async () => {
    const { wrapper, devices } = await mountDevices()
    const card = () => wrapper.get('[data-testid="device-card-desk-id"]')
    expect(card().find('.device-card__title').text()).toBe('Desk')
    expect(card().find('.device-card__name').exists()).toBe(false)
    devices.boundDevices[0]!.remark = 'Studio'
    await flushPromises()
    expect(card().find('.device-card__title').text()).toBe('Studio')
    expect(card().find('.device-card__name').text()).toBe('Desk')
  })

  it('a discovered device that is already bound offers no bind, only the disabled "已绑定"', async () => {
    const { wrapper, devices } = await mountDevices()
    devices.discoveredDevices.push({ ...desk, status: 'online', lastSeen: new Date() })
    await wrapper.get('[data-testid="devices-tab-discovered"]').trigger('click')
    await flushPromises()
    const card = wrapper.get('[data-testid="device-card-desk-id"]')
    expect(card.find('[data-testid="device-bind"]').exists()).toBe(false)
    const marked = card.get('[data-testid="device-already-bound"]')
    expect(marked.text()).toBe('已绑定')
    expect(marked.attributes('disabled')).toBeDefined()
  })
})

describe('binding a discovered device', () => {
  const tab = { id: 'tab-id', name: 'Tab', ip: '10.0.0.9', port: 38888 }
  const dialogButtons = () => [...document.querySelectorAll<HTMLButtonElement>('.app-dialog-actions button')]
  const tipsOf = (kind: string) => [...document.querySelectorAll(`.el-message--${kind}`)].map((tip) => tip.textContent?.trim())

  async function discovered() {
    const mounted = await mountDevices()
    mounted.devices.discoveredDevices.push({ ...tab, status: 'online', lastSeen: new Date() })
    await mounted.wrapper.get('[data-testid="devices-tab-discovered"]').trigger('click')
    await flushPromises()
    return mounted
  }

  it('asks, sends the request to the card\'s address, says so when it is accepted and marks the card bound', async () => {
    bridge.answer('send-pair-request', { success: true, accepted: true, device: tab })
    const { wrapper, devices } = await discovered()
    await wrapper.get('[data-testid="device-card-tab-id"] [data-testid="device-bind"]').trigger('click')
    await vi.waitFor(() => expect(dialogButtons()).toHaveLength(2))
    expect(document.body.textContent).toContain('向 "Tab" 发送绑定申请？')
    expect(bridge.calls('send-pair-request')).toEqual([])
    dialogButtons().find((button) => button.textContent?.includes('发送'))!.click()
    await vi.waitFor(() => expect(tipsOf('success')).toContain('已成功绑定 Tab'))
    expect(bridge.calls('send-pair-request')).toEqual([['10.0.0.9', 38888]])
    expect(devices.boundDevices.map((device) => device.id)).toContain('tab-id')
    await flushPromises()
    expect(wrapper.get('[data-testid="device-card-tab-id"] [data-testid="device-already-bound"]').text()).toBe('已绑定')
  })

  it('a card still offering bind for a device bound meanwhile says it is bound and sends nothing', async () => {
    const { wrapper, devices } = await discovered()
    const bind = wrapper.get('[data-testid="device-card-tab-id"] [data-testid="device-bind"]')
    // Bound from elsewhere (a request from the other side) in the same tick as the click.
    devices.boundDevices.push({ ...tab, status: 'online', lastSeen: new Date() })
    await bind.trigger('click')
    await vi.waitFor(() => expect(tipsOf('warning')).toContain('该设备已绑定，无需重复绑定'))
    expect(dialogButtons()).toHaveLength(0)
    expect(bridge.calls('send-pair-request')).toEqual([])
  })
})

describe('the shown scan progress', () => {
  function follow(source: ReturnType<typeof ref<number>>) {
    const steps: Array<() => void> = []
    const scope = effectScope()
    const shownValue = scope.run(() =>
      useSmoothProgress(() => source.value ?? 0, { request: (step) => steps.push(step), cancel: () => steps.splice(0) }),
    )!
    const frame = () => steps.shift()?.()
    return { shownValue, frame, steps, scope }
  }

  it('rises smoothly from 40 to 100 and lands on it; a reset to 0 shows 0 at once', async () => {
    const source = ref(40)
    const { shownValue, frame, steps, scope } = follow(source)
    source.value = 100
    await nextTick()
    const seen: number[] = []
    while (steps.length) {
      frame()
      seen.push(shownValue.value)
    }
    expect(seen[0]).toBeCloseTo(47.2)
    expect(seen.every((value, index) => index === 0 || value > seen[index - 1]!)).toBe(true)
    expect(seen.at(-1)).toBe(100)
    source.value = 0
    await nextTick()
    expect(shownValue.value).toBe(0)
    scope.stop()
  })
})
