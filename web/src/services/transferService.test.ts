import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { useDeviceStore } from '@/stores/devices'
import { useTransferStore } from '@/stores/transfers'
import { useChatStore } from '@/stores/chat'
import { appConfirm } from '@/utils/appConfirm'
import { useTransferService } from './transferService'
import { useClipboardSync } from './clipboardSync'

vi.mock('@/utils/appConfirm', () => ({ appConfirm: vi.fn(() => Promise.reject('cancel')) }))
vi.mock('@/utils/tips', () => ({ tips: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() } }))

const desk = { id: 'd1', name: 'Desk', ip: '10.0.0.2', port: 38888, type: 'desktop_windows' }
const laptop = { id: 'd2', name: 'Laptop', ip: '10.0.0.3', type: 'laptop_mac' }

let bridge: RecordingBridge

async function start(devices: object[] = [desk, laptop], online = true) {
  bridge.answer('db:kv:get', (key: unknown) => (String(key).endsWith('-migrated') ? '1' : null))
  bridge.answer('db:devices:getAll', devices)
  bridge.answer('check-device-heartbeat', online)
  const deviceStore = useDeviceStore()
  await deviceStore.started
  const transfers = useTransferStore()
  await transfers.started
  return { service: useTransferService(), transfers, deviceStore }
}

beforeEach(() => {
  bridge = useRecordingBridge()
  vi.mocked(appConfirm).mockClear()
})

describe('sending files', () => {
  it('records each file; one failure marks only its record and throws nothing', async () => {
    const { service, transfers } = await start()
    bridge.answer('send-files', { success: false, results: [{ success: true }, { success: false, error: 'IO_DISK_FULL' }, { success: true }] })
    const seen: string[][] = []
    const ids = await service.sendFilesByPath(['/a/x.txt', 'C:\\b\\y.png', '/c/z'], 'd1', (list) => seen.push(list))
    expect(seen).toEqual([ids])
    expect(ids.every((id) => /^transfer_\d+_[0-9a-z]{9}$/.test(id))).toBe(true)
    expect(bridge.calls('send-files')).toEqual([['10.0.0.2', 38888, ['/a/x.txt', 'C:\\b\\y.png', '/c/z'], ids]])
    const records = ids.map((id) => transfers.getTransferById(id)!)
    expect(records.map((record) => [record.name, record.status, record.mimeType])).toEqual([
      ['x.txt', 'uploading', 'text/plain'],
      ['y.png', 'failed', 'image/png'],
      ['z', 'uploading', 'application/octet-stream'],
    ])
    expect(records[1]!.error).toBe('对方磁盘空间不足')
    expect(records[0]!.deviceType).toBe('computer')
  })

  it('two cancelled files are cancelled, not a failure', async () => {
    const { service, transfers } = await start()
    bridge.answer('send-files', { results: [{ success: false, error: 'TRANSFER_CANCELLED' }, { success: false, error: 'TRANSFER_CANCELLED' }] })
    const ids = await service.sendFilesByPath(['/a', '/b'], 'd1')
    expect(ids.map((id) => transfers.getTransferById(id)!.status)).toEqual(['cancelled', 'cancelled'])
  })

  it('every file failing throws TRANSFER_FAILED', async () => {
    const { service } = await start()
    bridge.answer('send-files', { results: [{ success: false, error: 'ECONNREFUSED' }] })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(service.sendFilesByPath(['/a'], 'd1')).rejects.toThrow('TRANSFER_FAILED')
  })

  it('an unbound reply fails the batch, offers to unbind and throws AUTH_NOT_BOUND', async () => {
    const { service, transfers } = await start()
    bridge.answer('send-files', { success: false, unbound: true, results: [] })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(service.sendFilesByPath(['/a', '/b'], 'd1')).rejects.toThrow('AUTH_NOT_BOUND')
    expect(transfers.transfers.map((record) => [record.status, record.error])).toEqual([
      ['failed', '对方未绑定本设备，请重新配对'],
      ['failed', '对方未绑定本设备，请重新配对'],
    ])
    expect(appConfirm).toHaveBeenCalledTimes(1)
    expect(vi.mocked(appConfirm).mock.calls[0]![1]).toBe('已被解除绑定')
  })

  it('clipboard sends without history leave no record', async () => {
    const { service, transfers } = await start()
    bridge.answer('send-files', { success: true, results: [{ success: true }] })
    const [id] = await service.sendFilesByPath(['/a'], 'd1', undefined, { isClipboardSync: true, noHistory: true })
    expect(id).toMatch(/^clipboard-\d+-[0-9a-z]{6}$/)
    expect(transfers.transfers).toEqual([])
  })

  it('an unknown device is refused before anything is sent', async () => {
    const { service } = await start()
    await expect(service.sendFilesByPath(['/a'], 'nobody')).rejects.toThrow('Device not found')
    expect(bridge.calls('send-files')).toEqual([])
  })
})

describe('sending texts', () => {
  it('completes on success and fails with the user text otherwise', async () => {
    const { service, transfers } = await start()
    bridge.answer('send-text-to-device', { success: true })
    await service.sendText('x'.repeat(60), 'd2')
    bridge.answer('send-text-to-device', { success: false, code: 'MESSAGE_TOO_LARGE' })
    await expect(service.sendText('héllo', 'd2')).rejects.toThrow('消息内容过大')
    expect(bridge.calls('send-text-to-device')[0]).toEqual(['10.0.0.3', 38888, 'x'.repeat(60), 'd2'])
    const [failed, done] = transfers.transfers
    expect([done!.status, done!.progress, done!.name]).toEqual(['completed', 100, `${'x'.repeat(50)}…`])
    expect([failed!.status, failed!.size, failed!.error]).toEqual(['failed', 6, '消息内容过大'])
  })
})

describe('progress events', () => {
  it('a chat transfer updates the chat store and never makes a transfer record', async () => {
    const { transfers } = await start()
    useTransferService()
    const chat = useChatStore()
    await chat.started
    chat.addMessage({ id: 'm1', type: 'file', content: 'a.bin', deviceId: 'd1', direction: 'send', timestamp: new Date(), transferId: 'chat-transfer-1' })
    bridge.emit('transfer-progress', { id: 'chat-transfer-1', status: 'transferring', progress: 40, speed: 10, transferred: 4 })
    expect(transfers.transfers).toEqual([])
    expect(chat.getMessages('d1')[0]).toMatchObject({ transferStatus: 'uploading', transferProgress: 40, transferredBytes: 4 })
    bridge.emit('transfer-progress', { id: 'chat-transfer-1', status: 'failed', error: { code: 'IO_WRITE_FAILED' } })
    expect(chat.getMessages('d1')[0]).toMatchObject({ transferStatus: 'failed', error: '对方写入文件失败' })
  })

  it('an incoming file is downloading at its first event, and completion sets size, name and path', async () => {
    const { transfers } = await start()
    useTransferService()
    bridge.emit('transfer-progress', { id: 't9', sourceDeviceId: 'd1', status: 'transferring', progress: 5, total: 0, fileName: 'part' })
    expect(transfers.transfers[0]).toMatchObject({ status: 'downloading', direction: 'receive', deviceName: 'Desk', name: 'part' })
    expect(transfers.newTransferCount).toBe(1)
    bridge.emit('transfer-progress', { id: 't9', sourceDeviceId: 'd1', status: 'completed', total: 2048, fileName: 'real.pdf', filePath: '/r/real.pdf' })
    expect(transfers.transfers[0]).toMatchObject({ status: 'completed', progress: 100, size: 2048, name: 'real.pdf', filePath: '/r/real.pdf' })
    expect(bridge.calls('copy-file-to-clipboard')).toEqual([])
  })

  it('an incoming clipboard file is kept out of the history when asked', async () => {
    bridge.storage.setItem('app-settings', JSON.stringify({ skipClipboardHistory: true }))
    const { transfers } = await start()
    useTransferService()
    bridge.emit('transfer-progress', { id: 'clipboard-1-abc', sourceDeviceId: 'd1', status: 'completed', filePath: '/r/x' })
    expect(transfers.transfers).toEqual([])
  })

  it.each([
    ['kept out of the history, announced before it completes', true, ['transferring', 'completed'], 0],
    ['kept out of the history, first seen completed', true, ['completed'], 0],
    ['in the history, announced before it completes', false, ['transferring', 'completed'], 1],
    ['in the history, first seen completed', false, ['completed'], 1],
  ])('auto-write puts a received clipboard file on the clipboard: %s', async (_name, skipHistory, statuses, records) => {
    bridge.storage.setItem('app-settings', JSON.stringify({ autoWriteReceivedToClipboard: true, skipClipboardHistory: skipHistory }))
    const { transfers } = await start()
    useTransferService()
    for (const status of statuses) bridge.emit('transfer-progress', { id: 'clipboard-2-abc', sourceDeviceId: 'd1', status, filePath: '/r/x.png' })
    expect(bridge.calls('copy-file-to-clipboard')).toEqual([['/r/x.png']])
    expect(transfers.transfers).toHaveLength(records)
  })

  it('an unbound refusal from a peer removes the record', async () => {
    const { transfers } = await start()
    useTransferService()
    bridge.emit('transfer-progress', { id: 't1', sourceDeviceId: 'd1', status: 'transferring' })
    bridge.emit('transfer-progress', { id: 't1', sourceDeviceId: 'd1', status: 'failed', error: 'AUTH_NOT_BOUND' })
    expect(transfers.transfers).toEqual([])
  })
})

describe('received texts', () => {
  it.each([
    ['focused: a record, no sound, no notification', true, {}, 1, 0, []],
    ['unfocused: a record and a notification', false, {}, 1, 1, []],
    ['auto-write: the text goes to the clipboard and is recorded', true, { autoWriteReceivedToClipboard: true }, 1, 0, [['hello']]],
    ['auto-write and skip history, a clipboard text: on the clipboard, no record', true, { autoWriteReceivedToClipboard: true, skipClipboardHistory: true }, 0, 0, [['hello']]],
  ])('%s', async (_name, focused, settings, records, notifications, written) => {
    bridge.storage.setItem('app-settings', JSON.stringify(settings))
    const { transfers } = await start()
    useTransferService()
    bridge.focused = focused
    bridge.emit('received-text-transfer', { transferId: 'clipboard-5-aaaaaa', content: 'hello', sourceDeviceId: 'd2' })
    expect(transfers.transfers).toHaveLength(records)
    expect(bridge.calls('set-clipboard-content')).toEqual(written)
    expect(bridge.calls('show-notification')).toHaveLength(notifications)
    expect(bridge.calls('play-notification-sound')).toHaveLength(notifications)
  })

  it('a service set up again replaces the earlier listeners: one text, one record', async () => {
    await start()
    useTransferService()
    setActivePinia(createPinia())
    const { transfers } = await start()
    useTransferService()
    expect(bridge.listenerCount('received-text-transfer')).toBe(1)
    expect(bridge.listenerCount('transfer-progress')).toBe(1)
    bridge.emit('received-text-transfer', { content: 'hello', sourceDeviceId: 'd2' })
    expect(transfers.transfers).toHaveLength(1)
  })
})

describe('clipboard sync', () => {
  it('sends a copied text to every online device with distinct clipboard ids, never logging the text', async () => {
    await start()
    const log = vi.spyOn(console, 'log')
    useClipboardSync().setup()
    useClipboardSync().setup()
    bridge.answer('send-text-to-device', { success: true })
    bridge.emit('clipboard-changed', { type: 'text', text: 'secret-password-123' })
    await flushPromises()
    expect(bridge.calls('send-text-to-device').map((args) => args[3])).toEqual(['d1', 'd2'])
    const ids = useTransferStore().transfers.map((record) => record.id)
    expect(new Set(ids).size).toBe(2)
    expect(ids.every((id) => id.startsWith('clipboard-'))).toBe(true)
    expect(JSON.stringify(log.mock.calls)).not.toContain('secret-password-123')
  })

  it('sends copied files device after device', async () => {
    await start()
    useClipboardSync().setup()
    let release: (value: unknown) => void = () => {}
    bridge.answer('send-files', () => new Promise((resolve) => (release = resolve)))
    bridge.emit('clipboard-changed', { type: 'files', files: ['/f'] })
    await flushPromises()
    expect(bridge.calls('send-files')).toHaveLength(1)
    release({ success: true, results: [{ success: true }] })
    await flushPromises(20)
    expect(bridge.calls('send-files').map((args) => args[0])).toEqual(['10.0.0.2', '10.0.0.3'])
  })

  it('does nothing while no device is online', async () => {
    await start([desk, laptop], false)
    useClipboardSync().setup()
    bridge.emit('clipboard-changed', { type: 'text', text: 'x' })
    await flushPromises()
    expect(bridge.calls('send-text-to-device')).toEqual([])
  })
})
