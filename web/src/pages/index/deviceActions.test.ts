import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useChatStore, useDeviceStore, useTransferStore, type ChatMessage, type TransferRecord } from '@/stores'
import { tips } from '@/utils/tips'
import DevicesView from './views/devices/DevicesView.vue'
import { confirmAndUnbindDevice } from './deviceActions'

// Mounting the devices page with Element Plus is slow on a busy machine.

let bridge: RecordingBridge
const bound = (id: string, name: string, ip: string) => ({ id, name, ip, port: 38888, status: 'online', lastSeen: 0 })
const message = (id: string, deviceId: string): ChatMessage => ({ id, type: 'text', content: id, deviceId, direction: 'receive', timestamp: new Date(1) })
const transfer = (id: string, deviceId: string): TransferRecord => ({
  id,
  type: 'file',
  name: `${id}.bin`,
  size: 1,
  status: 'completed',
  progress: 100,
  speed: 0,
  deviceId,
  deviceName: deviceId,
  direction: 'receive',
  timestamp: new Date(1),
})

// Two bound devices, each with a chat message and a transfer record.
async function startStores() {
  bridge.answer('db:kv:get', (key: unknown) => (String(key).endsWith('-migrated') ? '1' : null))
  bridge.answer('db:devices:getAll', [bound('d1', 'Desk', '10.0.0.2'), bound('d2', 'Laptop', '10.0.0.3')])
  const [devices, chat, transfers] = [useDeviceStore(), useChatStore(), useTransferStore()]
  await Promise.all([devices.started, chat.started, transfers.started])
  for (const id of ['d1', 'd2']) {
    chat.addMessage(message(`m-${id}`, id))
    transfers.addTransfer(transfer(`t-${id}`, id))
  }
  await flushPromises()
  bridge.invoked = []
  return { devices, chat, transfers }
}

// What is left of each device: bound, its chat messages, its transfer records.
function leftOf(id: string) {
  return {
    bound: useDeviceStore().boundDevices.some((device) => device.id === id),
    messages: useChatStore().getMessages(id).length,
    transfers: useTransferStore().transfers.filter((record) => record.deviceId === id).length,
  }
}

beforeEach(() => {
  bridge = useRecordingBridge()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(tips, 'success').mockImplementation(() => ({ close() {} }) as ReturnType<typeof tips.success>)
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('unbinding a device from the dashboard or the devices page', () => {
  it.each([
    ['clearing its data', true, { bound: false, messages: 0, transfers: 0 }, [['d1']], '已解绑 Desk，并清空相关数据'],
    ['keeping its data', false, { bound: false, messages: 1, transfers: 1 }, [], '已解绑 Desk'],
  ])('once agreed, unbinds natively, %s, and says so', async (_, clearData, left, deletedFiles, tip) => {
    await startStores()
    const ask = vi.fn(async () => clearData)
    expect(await confirmAndUnbindDevice('d1', ask)).toBe(true)
    await flushPromises()
    expect(ask).toHaveBeenCalledWith('Desk')
    expect(leftOf('d1')).toEqual(left)
    expect(leftOf('d2')).toEqual({ bound: true, messages: 1, transfers: 1 })
    expect(bridge.calls('db:devices:delete')).toEqual([['d1']])
    expect(bridge.calls('notify-device-list-changed')).toHaveLength(1)
    expect(bridge.calls('delete-device-files')).toEqual(deletedFiles)
    expect(tips.success).toHaveBeenCalledWith(tip)
  })

  it('clears the records only once the program has deleted the files they name as received', async () => {
    await startStores()
    let deleted: () => void = () => {}
    bridge.answer('delete-device-files', () => new Promise<void>((resolve) => (deleted = resolve)))
    expect(await confirmAndUnbindDevice('d1', vi.fn(async () => true))).toBe(true)
    await flushPromises()
    expect(bridge.calls('delete-device-files')).toEqual([['d1']])
    expect(bridge.calls('db:chat:clearDevice')).toEqual([])
    expect(bridge.calls('db:transfers:clearDevice')).toEqual([])
    deleted()
    await flushPromises()
    expect(bridge.calls('db:chat:clearDevice')).toEqual([['d1']])
    expect(bridge.calls('db:transfers:clearDevice')).toEqual([['d1']])
    expect(leftOf('d1')).toEqual({ bound: false, messages: 0, transfers: 0 })
  })

  it('does nothing when the user cancels or the device is not bound', async () => {
    await startStores()
    const cancel = vi.fn(() => Promise.reject(new Error('cancel')))
    expect(await confirmAndUnbindDevice('d1', cancel)).toBe(false)
    const never = vi.fn(async () => true)
    expect(await confirmAndUnbindDevice('gone', never)).toBe(false)
    expect(never).not.toHaveBeenCalled()
    expect(leftOf('d1')).toEqual({ bound: true, messages: 1, transfers: 1 })
    expect(bridge.invoked.filter(([channel]) => channel !== 'db:kv:set')).toEqual([])
  })

  it("the devices page's unbind button asks with the box ticked and clears the device's data", async () => {
    await startStores()
    const Blank = defineComponent({ render: () => h('div') })
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/devices', component: DevicesView }, { path: '/', component: Blank }] })
    await router.push('/devices')
    const view = mount({ template: '<router-view />' }, { global: { plugins: [ElementPlus, router] }, attachTo: document.body })
    await flushPromises()
    await view.get('[data-testid="device-card-d1"] [data-testid="device-unbind"]').trigger('click')
    await flushPromises()
    const confirm = [...document.querySelectorAll<HTMLElement>('.el-dialog .el-button--danger')].find((button) => button.textContent?.includes('解绑'))
    confirm!.click()
    await vi.waitFor(() => expect(leftOf('d1')).toEqual({ bound: false, messages: 0, transfers: 0 }))
    expect(bridge.calls('delete-device-files')).toEqual([['d1']])
    view.unmount()
  })
})
