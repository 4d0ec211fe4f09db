import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import App from './App.vue'
import AppTooltip from '@/components/AppTooltip/AppTooltip.vue'
import { installFakeBridge } from '@/test/fakeBridge'
import { tooltipOf } from '@/test/tooltip'

const shownTips = vi.hoisted(() => [] as string[])
vi.mock('@/utils/tips', () => ({
  tips: { success: (text: string) => shownTips.push(text), error: (text: string) => shownTips.push(text) },
}))

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  shownTips.length = 0
})

const device = { id: 'd1', name: 'Laptop', remark: 'Work', ip: '10.0.0.2', port: 38888, status: 'offline', lastSeen: 0 }

const start = async (data: Record<string, unknown>) => {
  window.dispatchEvent(new MessageEvent('message', { data: { type: 'init-device-details', device, theme: 'dark', ...data }, source: window }))
  await flushPromises()
}

async function open() {
  const bridge = installFakeBridge()
  wrapper = mount(App, { attachTo: document.body })
  await start({})
  return bridge
}

async function editIp(text: string) {
  await wrapper!.find('[data-test="edit-ip"]').trigger('click')
  await wrapper!.find('[data-test="ip-input"]').setValue(text)
  await wrapper!.find('[data-test="ip-input"]').trigger('keydown', { key: 'Enter' })
  await flushPromises()
}

async function editRemark(text: string) {
  await wrapper!.find('[data-test="edit-remark"]').trigger('click')
  await wrapper!.find('[data-test="remark-input"]').setValue(text)
  await wrapper!.find('[data-test="save-remark"]').trigger('mousedown')
  await flushPromises()
}

describe('the device details page', () => {
  it('shows the device of its start message and follows its live updates', async () => {
    const bridge = await open()
    expect(wrapper!.find('[data-test="title"]').text()).toBe('Work')
    expect(document.title).toBe('Work - 设备详情')
    expect(wrapper!.find('[data-test="console"]').exists()).toBe(false)
    bridge.emit('heartbeat-status-update', [{ deviceId: 'd1', ip: '10.0.0.2', online: true }])
    bridge.emit('device-ip-update', { deviceId: 'd1', ip: '10.0.0.9', port: 38888 })
    bridge.emit('device-ip-update', { deviceId: 'other', ip: '10.0.0.7' })
    await flushPromises()
    expect(wrapper!.find('[data-test="ip"]').text()).toBe('10.0.0.9')
    expect(wrapper!.find('[data-test="lastSeen"]').text()).not.toBe('未记录')
    await wrapper!.find('[data-test="console"]').trigger('click')
    expect(bridge.sent).toEqual([['navigate-to-dashboard', [{ deviceId: 'd1' }]]])
  })

  it('checks the address shape only: 999.1.1.1 is sent, 10.0.0 refused, an unchanged one sends nothing', async () => {
    const bridge = await open()
    await editIp('10.0.0')
    await editIp('10.0.0.2')
    await editIp('999.1.1.1')
    expect(bridge.invoked.filter(([channel]) => channel === 'device-meta:update').map(([, args]) => args)).toEqual([
      [{ deviceId: 'd1', remark: 'Work', ip: '999.1.1.1', port: 38888 }],
    ])
    expect(shownTips).toEqual(['IP 地址格式不正确', 'IP 地址已保存'])
  })

  it('clearing the remark sends an empty one and the header shows the device name alone', async () => {
    const bridge = await open()
    await editRemark('  ')
    expect(bridge.invoked.find(([channel]) => channel === 'device-meta:update')?.[1]).toEqual([{ deviceId: 'd1', remark: '', ip: '10.0.0.2', port: 38888 }])
    expect(wrapper!.find('[data-test="title"]').text()).toBe('Laptop')
    expect(shownTips).toEqual(['备注名称已保存'])
  })
})

describe('editing the remark and the address', () => {
  it('an unchanged remark sends nothing; an empty address is refused and the old one comes back', async () => {
    const bridge = await open()
    await editRemark(' Work ')
    await editIp('   ')
    expect(bridge.invoked.filter(([channel]) => channel === 'device-meta:update')).toEqual([])
    expect(shownTips).toEqual(['IP 地址不能为空'])
    expect(wrapper!.find('[data-test="ip"]').text()).toBe('10.0.0.2')
  })
})

describe('the reused details window', () => {
  it('repaints its backgrounds with each start message, so text stays readable after a theme switch', async () => {
    await open()
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.body.style.backgroundColor).toBe('#090b1a')
    await start({ theme: 'light' })
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    expect(document.documentElement.style.backgroundColor).toBe('#f8fafc')
    expect(document.body.style.backgroundColor).toBe('#f8fafc')
  })

  it('moves the window from a press on the header or its title, not on its button', async () => {
    const bridge = await open()
    await start({ device: { ...device, status: 'online' } })
    await wrapper!.find('[data-test="title"]').trigger('mousedown', { button: 0 })
    await wrapper!.find('[data-test="console"]').trigger('mousedown', { button: 0 })
    expect(bridge.sent.filter(([channel]) => channel === 'window-drag')).toHaveLength(1)
  })

  it('names its dot and buttons in the page\'s tooltips, and offers the console only while the device is online', async () => {
    await open()
    const tooltipTexts = () => wrapper!.findAllComponents(AppTooltip).map((tip) => tip.props('content'))
    for (const [status, dot] of [['syncing', '同步中'], ['offline', '离线']]) {
      await start({ device: { ...device, status } })
      expect(tooltipTexts()).toContain(dot)
      expect(wrapper!.find('[data-test="console"]').exists()).toBe(false)
    }
    await start({ device: { ...device, status: 'online' } })
    expect(tooltipTexts()).toEqual(['在线', '在控制台查看', '修改备注', '修改 IP 地址'])
    const console = wrapper!.get('[data-test="console"]')
    expect(console.attributes('title')).toBeUndefined()
    expect(await tooltipOf(console)).toBe('在控制台查看')
    await wrapper!.get('[data-test="edit-ip"]').trigger('click')
    expect(tooltipTexts()).toContain('确认')
  }, 20_000)
})
