import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed, isProxy, reactive } from 'vue'
import { flushPromises, useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import { SeenIdSet, firstReadSize, historyTiming, plainMessage, storedMessage, useChatStore, type ChatMessage } from './chat'

let bridge: RecordingBridge

const message = (id: string, patch: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  type: 'text',
  content: id,
  deviceId: 'd1',
  direction: 'send',
  timestamp: new Date(0),
  ...patch,
})

const received = (id: string, patch: Record<string, unknown> = {}) => ({
  id,
  type: 'text',
  content: `text ${id}`,
  timestamp: 1000,
  sourceDeviceId: 'd1',
  sourceDeviceName: 'Desk',
  ...patch,
})

async function startedStore() {
  const store = useChatStore()
  await store.started
  return store
}

beforeEach(() => {
  bridge = useRecordingBridge()
  bridge.answer('db:kv:get', (key: unknown) => (key === 'chat-migrated' ? '1' : null))
  vi.spyOn(historyTiming, 'afterNextPaint').mockResolvedValue()
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('start', () => {
  it('imports the old browser storage once, then loads sorted lists and unread counts', async () => {
    bridge.answer('db:kv:get', (key: unknown) => (key === 'chat-unread' ? '{"d1":2,"d2":-1}' : null))
    bridge.storage.setItem('chat-messages', JSON.stringify({ d1: [] }))
    bridge.storage.setItem('chat-pinned-devices', '["d1"]')
    // The history read before the import is stale once old messages were handed over: it is read again.
    const reads = [{}, { d1: [{ ...message('b'), timestamp: 2000 }, { ...message('a'), timestamp: 1000 }] }]
    bridge.answer('db:chat:getAll', () => reads.shift())
    const store = await startedStore()
    expect(bridge.calls('db:chat:getAll')).toHaveLength(2)
    expect(bridge.calls('db:migrate:fromLocalStorage')).toEqual([[{ chatMessages: { d1: [] }, kv: { 'chat-pinned-devices': '["d1"]' } }]])
    expect(bridge.calls('db:kv:set')).toEqual([['chat-migrated', '1']])
    expect(bridge.storage.getItem('chat-messages')).toBeNull()
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['a', 'b'])
    expect(store.getMessages('d1')[0]!.timestamp).toEqual(new Date(1000))
    expect(store.unreadCounts).toEqual({ d1: 2 })
  })

  it('asks for the newest messages as it starts, before anything else answers, and for the whole history once', async () => {
    bridge.answer('db:chat:getAll', { d1: [message('a')] })
    const store = useChatStore()
    expect(bridge.invoked[0]).toEqual(['db:chat:getAll', [firstReadSize]])
    await store.started
    expect(bridge.calls('db:chat:getAll')).toEqual([[firstReadSize], []])
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['a'])
  })

  it('shows the newest messages and the unread counts first, and reads the rest once the page has drawn them', async () => {
    let painted: () => void = () => {}
    vi.mocked(historyTiming.afterNextPaint).mockReturnValue(new Promise((resolve) => (painted = resolve)))
    bridge.answer('db:kv:get', (key: unknown) => (key === 'chat-migrated' ? '1' : key === 'chat-unread' ? '{"d1":4}' : null))
    const history = Array.from({ length: 5 }, (_, i) => ({ ...message(`m${i}`), timestamp: 1000 + i }))
    bridge.answer('db:chat:getAll', (newest?: number) => ({ d1: newest ? history.slice(-2) : history }))
    const store = useChatStore()
    await flushPromises(10)
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['m3', 'm4'])
    expect(store.unreadCounts).toEqual({ d1: 4 })
    expect(bridge.calls('db:chat:getAll')).toEqual([[firstReadSize]])
    const shown = store.getMessages('d1')
    painted()
    await store.started
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['m0', 'm1', 'm2', 'm3', 'm4'])
    expect(store.getMessages('d1').slice(-2)).toEqual(shown)
    expect(store.getMessages('d1')[3]).toBe(shown[0])
  })

  it('keeps the values of a stored record and none of its empty or unknown columns', async () => {
    vi.useFakeTimers({ now: 10_000 })
    const row = {
      id: 'f1', type: 'file', content: 'a.png', deviceId: 'd1', deviceName: 'Desk', direction: 'receive', timestamp: 3000,
      createdAt: 3000, updatedAt: 3500, fileMissing: false, fileId: null, fileName: null, fileType: null, videoDuration: null,
      filePath: '/data/Ombrelin/a.png', fileSize: 40, mimeType: 'image/png', transferId: 't1', transferStatus: 'completed',
      sendStatus: null, error: null, autoDestruct: false, autoDestructSeconds: null, autoDestructAt: null,
      imageWidth: 64, imageHeight: null, linkMeta: null,
    }
    const link = { ...row, id: 't2', type: 'text', content: 'see https://a.invalid', timestamp: 4000, filePath: null, fileSize: null,
      mimeType: null, transferId: null, transferStatus: null, imageWidth: null, sendStatus: 'sent', autoDestruct: true,
      autoDestructSeconds: 30, autoDestructAt: 60_000, linkMeta: { url: 'https://a.invalid', title: 'A' } }
    bridge.answer('db:chat:getAll', { d1: [row, link] })
    const store = await startedStore()
    const [file, text] = store.getMessages('d1')
    expect('createdAt' in file! || 'fileMissing' in file!).toBe(false)
    expect(Object.keys(plainMessage(file!)).sort()).toEqual(
      ['content', 'deviceId', 'deviceName', 'direction', 'fileSize', 'filePath', 'id', 'imageWidth', 'mimeType', 'timestamp', 'transferId', 'transferStatus', 'type'].sort(),
    )
    expect(file).toMatchObject({ filePath: '/data/Ombrelin/a.png', fileSize: 40, mimeType: 'image/png', imageWidth: 64, transferStatus: 'completed' })
    expect(file!.timestamp).toEqual(new Date(3000))
    expect(text).toMatchObject({ sendStatus: 'sent', autoDestruct: true, autoDestructSeconds: 30, autoDestructAt: 60_000, linkMeta: { title: 'A' } })
    expect(Object.values(plainMessage(text!))).not.toContain(null)
    expect(JSON.parse(JSON.stringify(text))).toEqual({ ...plainMessage(text!), timestamp: new Date(4000).toISOString() })
    // A changed stored message keeps its time, as it keeps everything else.
    store.updateMessageTransferStatus('t1', 'd1', 'failed')
    expect(store.getMessages('d1')[0]).toMatchObject({ id: 'f1', transferStatus: 'failed', timestamp: new Date(3000), filePath: '/data/Ombrelin/a.png' })
  })

  it('removes a message whose self-destruct time passed while closed, and arms the others', async () => {
    vi.useFakeTimers({ now: 10_000 })
    bridge.answer('db:chat:getAll', {
      d1: [
        message('due', { type: 'file', direction: 'receive', filePath: '/data/Ombrelin/d1/a.png', transferStatus: 'completed', autoDestruct: true, autoDestructSeconds: 10, autoDestructAt: 9_000 }),
        message('later', { autoDestruct: true, autoDestructSeconds: 10, autoDestructAt: 15_000 }),
      ],
    })
    const store = await startedStore()
    await flushPromises(10)
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['later'])
    expect(bridge.calls('delete-file')).toEqual([['/data/Ombrelin/d1/a.png', { forcePermanent: true }]])
    vi.advanceTimersByTime(4_999)
    expect(store.getMessages('d1')).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(store.getMessages('d1')).toHaveLength(0)
    await flushPromises(10)
    expect(bridge.calls('db:chat:deleteMessage')).toEqual([['due'], ['later']])
  })
})

describe('a stored message', () => {
  const base = { id: 'x', content: 'hello', deviceId: 'd1', deviceName: 'Desk' }
  it.each([
    [
      { type: 'file', direction: 'send', sendStatus: 'failed', transferStatus: 'cancelled', autoDestruct: true, timestamp: 1_700_000_123_456 },
      { type: 'file', direction: 'send', sendStatus: 'failed', transferStatus: 'cancelled', autoDestruct: true, timestamp: new Date(1_700_000_123_456) },
    ],
    [
      { type: 'text', direction: 'receive', sendStatus: 'sending', transferStatus: 'pending', timestamp: 999_999 },
      { type: 'text', direction: 'receive', sendStatus: 'sending', transferStatus: 'pending', timestamp: new Date(999_999) },
    ],
    [
      { type: 'odd', direction: 'odd', sendStatus: 'odd', transferStatus: 'paused', autoDestruct: 'yes', timestamp: -1_500_001 },
      { type: 'text', direction: 'receive', transferStatus: 'paused', timestamp: new Date(-1_500_001) },
    ],
    [
      { type: 'file', content: 'a.png', filePath: 'C:\\in\\a.png', mimeType: 'image/png', timestamp: 1 },
      { type: 'file', direction: 'receive', content: 'a.png', filePath: 'C:\\in\\a.png', mimeType: 'image/png', timestamp: new Date(1) },
    ],
    [
      { type: 'file', content: 'a.png', filePath: '/in/b-a.png', fileSize: 0, timestamp: 1 },
      { type: 'file', direction: 'receive', content: 'a.png', filePath: '/in/b-a.png', fileSize: 0, timestamp: new Date(1) },
    ],
  ])('reads back the fields it packs: %o', (fields, expected) => {
    expect(plainMessage(storedMessage({ ...base, ...fields }))).toEqual({ ...base, ...expected })
  })

  it('stays itself in reactive state, as a menu holding it does', () => {
    const stored = storedMessage({ ...base, type: 'file', filePath: '/a', timestamp: 5 })
    const state = reactive({ item: stored, list: [stored] })
    expect(state.item).toBe(stored)
    expect(isProxy(state.list[0])).toBe(false)
    expect([state.item.type, state.item.filePath, state.item.deviceName, state.item.timestamp.getTime()]).toEqual(['file', '/a', 'Desk', 5])
  })
})

describe('receiving', () => {
  it('adds a message once, counts it unread and notifies; a duplicate changes nothing', async () => {
    const store = await startedStore()
    bridge.focused = false
    bridge.emit('chat-message-received', received('m1', { content: 'x'.repeat(101) }))
    bridge.emit('chat-message-received', received('m1'))
    await flushPromises()
    expect(store.getMessages('d1')).toHaveLength(1)
    expect(store.getMessages('d1')[0]).toMatchObject({ direction: 'receive', deviceName: 'Desk', timestamp: new Date(1000) })
    expect(store.totalUnread).toBe(1)
    expect(bridge.calls('db:kv:set').at(-1)).toEqual(['chat-unread', '{"d1":1}'])
    expect(bridge.calls('show-notification')).toEqual([['Desk', `${'x'.repeat(100)}...`, 1]])
    expect(bridge.sends('chat-popup-new-message-sync')).toHaveLength(1)
  })

  it('in a chat pop-up counts and notifies a received message but leaves the stored counts and history to main', async () => {
    bridge.windowLabel = 'chat-popup-d1'
    // The pop-up loaded the counts when it opened; main clears them afterwards.
    bridge.answer('db:kv:get', (key: unknown) => (key === 'chat-migrated' ? '1' : key === 'chat-unread' ? '{"d1":5}' : null))
    const store = await startedStore()
    bridge.focused = false
    bridge.emit('chat-message-received', received('m1'))
    await flushPromises()
    expect(store.getUnreadCount('d1')).toBe(6)
    expect(bridge.calls('show-notification')).toHaveLength(1)
    expect(bridge.calls('db:kv:set').filter(([key]) => key === 'chat-unread')).toEqual([])
    expect(bridge.calls('db:chat:addMessage')).toEqual([])
    store.clearUnreadForDevice('d1')
    expect(bridge.calls('db:kv:set').filter(([key]) => key === 'chat-unread')).toEqual([])
  })

  it('a message for the chat on screen in a focused window is neither counted nor notified', async () => {
    const store = await startedStore()
    store.setActiveDevice('d1')
    bridge.emit('chat-message-received', received('m1'))
    await flushPromises()
    expect(store.totalUnread).toBe(0)
    expect(bridge.calls('show-notification')).toEqual([])
  })

  it('a chat pop-up window without the focus shows, counts and notifies the message as the main window does', async () => {
    bridge.windowLabel = 'chat-popup-d1'
    bridge.focused = false
    const store = await startedStore()
    store.setActiveDevice('d1')
    bridge.emit('chat-message-received', received('m1'))
    await flushPromises()
    expect(store.getMessages('d1')).toHaveLength(1)
    expect(bridge.calls('show-notification').map((call) => call.slice(0, 2))).toEqual([['Desk', 'text m1']])
    expect(bridge.calls('play-notification-sound')).toHaveLength(1)
  })

  it('a self-destructing message starts its clock at arrival', async () => {
    vi.useFakeTimers({ now: 50_000 })
    const store = await startedStore()
    bridge.emit('chat-message-received', received('m1', { autoDestruct: true, autoDestructSeconds: 10 }))
    expect(store.getMessages('d1')[0]!.autoDestructAt).toBe(60_000)
    vi.advanceTimersByTime(10_000)
    expect(store.getMessages('d1')).toEqual([])
  })

  // Where the native side lets a file go is its own check ("delete-file" refuses anything outside
  // the storage folder and the program's temporary files); the store asks for every file message's file.
  it.each([
    ['a received file', { filePath: '/data/Ombrelin/d1/a.txt' }, [['/data/Ombrelin/d1/a.txt', { forcePermanent: false }]]],
    ['a received file still downloading', { filePath: '/data/Ombrelin/d1/a.txt', transferStatus: 'downloading' }, [['/data/Ombrelin/d1/a.txt', { forcePermanent: false }]]],
    // A peer names the id: its recall takes out only the files it sent us, never one sent from here.
    ['a file this device sent', { filePath: '/tmp/ombrelin-0/paste.png', direction: 'send' }, []],
    ['a file message without a path', {}, []],
    ['a text', { type: 'text', filePath: undefined }, []],
  ])('a recall of %s removes it and asks for the file the peer sent to be deleted', async (_name, patch, deletes) => {
    bridge.answer('db:chat:getAll', {
      d1: [message('m1', { type: 'file', direction: 'receive', transferStatus: 'completed', ...(patch as Partial<ChatMessage>) })],
    })
    const store = await startedStore()
    bridge.emit('chat-message-received', received('m1', { type: 'recall' }))
    await flushPromises(10)
    expect(store.getMessages('d1')).toEqual([])
    expect(bridge.calls('delete-file')).toEqual(deletes)
  })

  it('a sent self-destructing file goes with its file, for good, when its time is up', async () => {
    vi.useFakeTimers({ now: 1_000 })
    const store = await startedStore()
    const burning = message('b1', { type: 'file', content: 'x.png', filePath: '/home/me/Pictures/x.png', autoDestruct: true, autoDestructSeconds: 10, autoDestructAt: 11_000 })
    store.addMessage(burning)
    store.scheduleAutoDestruct(burning)
    vi.advanceTimersByTime(10_000)
    expect(store.getMessages('d1')).toEqual([])
    expect(bridge.calls('delete-file')).toEqual([['/home/me/Pictures/x.png', { forcePermanent: true }]])
  })

  it('clearing a device with its files deletes the files it received, never those it sent', async () => {
    bridge.answer('db:chat:getAll', {
      d1: [
        message('in', { type: 'file', direction: 'receive', filePath: '/data/Ombrelin/in.txt' }),
        message('out', { type: 'file', direction: 'send', filePath: '/home/me/out.txt' }),
      ],
    })
    const store = await startedStore()
    store.clearMessages('d1', true)
    expect(bridge.calls('delete-file')).toEqual([['/data/Ombrelin/in.txt', { forcePermanent: false }]])
    expect(store.getMessages('d1')).toEqual([])
  })

  it('clearing a device deletes its received files before its records, and counts those that stay in one warning', async () => {
    bridge.answer('db:chat:getAll', {
      d1: [
        message('a', { type: 'file', direction: 'receive', filePath: '/old/store/a.txt' }),
        message('b', { type: 'file', direction: 'receive', filePath: '/old/store/b.txt' }),
        message('c', { type: 'file', direction: 'receive', filePath: '/data/Ombrelin/c.txt' }),
      ],
    })
    bridge.answer('delete-file', (path: unknown) => (String(path).startsWith('/old/') ? Promise.reject('DELETE_NOT_ALLOWED') : { success: true }))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = await startedStore()
    store.clearMessages('d1', true)
    await flushPromises(10)
    const steps = bridge.invoked.map(([channel]) => channel).filter((channel) => channel === 'delete-file' || channel === 'db:chat:clearDevice')
    expect(steps).toEqual(['delete-file', 'delete-file', 'delete-file', 'db:chat:clearDevice'])
    const warnings = [...document.querySelectorAll('.el-message--warning')].map((tip) => tip.textContent)
    expect(warnings).toEqual(['2 个文件未能删除'])
  })
})

describe('the message list', () => {
  it('keeps only the newest messages of the cap in memory', async () => {
    bridge.storage.setItem('app-settings', JSON.stringify({ chatMessageLimit: 100 }))
    bridge.answer('db:chat:getAll', { d1: Array.from({ length: 100 }, (_, i) => ({ ...message(`m${i}`), timestamp: i })) })
    const store = await startedStore()
    store.addMessage(message('new', { timestamp: new Date(500) }))
    expect(store.getMessages('d1')).toHaveLength(100)
    expect(store.getMessages('d1')[0]!.id).toBe('m1')
    expect(bridge.calls('db:chat:deleteMessage')).toEqual([])
  })

  it('status updates find a message by transfer id, and only terminal ones are written', async () => {
    const store = await startedStore()
    store.addMessage(message('m1', { type: 'file', transferId: 'chat-transfer-9', error: 'old' }))
    store.updateMessageTransferStatus('chat-transfer-9', 'd1', 'uploading', 30)
    store.updateMessageTransferStatus('chat-transfer-9', 'd1', 'failed')
    store.updateMessageSendStatus('m1', 'd1', 'failed')
    expect(store.getMessages('d1')[0]).toMatchObject({ transferStatus: 'failed', transferProgress: 30, sendStatus: 'failed', error: '发送失败' })
    expect(bridge.calls('db:chat:updateMessage')).toEqual([
      ['m1', { transferStatus: 'failed', error: '传输失败' }],
      ['m1', { sendStatus: 'failed', error: '发送失败' }],
    ])
    expect(bridge.sends('chat-popup-update-message-sync')).toHaveLength(3)
  })

  it('a status update gives a drawn list a new list and message, so it draws the change', async () => {
    const store = await startedStore()
    store.addMessage(message('m1', { type: 'file', transferId: 'chat-transfer-9', transferStatus: 'uploading' }))
    store.addMessage(message('m2'))
    const drawn = computed(() => store.getMessages('d1'))
    for (const [change, expected] of [
      [() => store.updateMessageTransferStatus('chat-transfer-9', 'd1', 'completed', 100), { id: 'm1', transferStatus: 'completed' }],
      [() => store.updateMessageSendStatus('m2', 'd1', 'sent'), { id: 'm2', sendStatus: 'sent' }],
    ] as const) {
      const [list, objects] = [drawn.value, [...drawn.value]]
      change()
      expect(drawn.value).not.toBe(list)
      const changed = drawn.value.find((item) => item.id === expected.id)!
      expect(objects).not.toContain(changed)
      expect(changed).toMatchObject(expected)
    }
  })

  it('drafts and unread counts', async () => {
    const store = await startedStore()
    store.setDraft('d1', 'hi')
    store.setDraft('d1', '')
    expect(store.getDraft('d1')).toBe('')
    store.clearAllUnread()
    expect(bridge.calls('db:kv:set')).toEqual([])
  })
})

describe('seen ids', () => {
  it('forgets the oldest thousand past two thousand', () => {
    const seen = new SeenIdSet()
    for (let i = 0; i <= 2000; i++) seen.add(`id${i}`)
    expect(seen.size).toBe(1001)
    expect(seen.has('id999')).toBe(false)
    expect(seen.has('id1000')).toBe(true)
  })
})


describe('while the history loads', () => {
  // Each read of the history waits for its answer, in the order they were asked.
  function heldReads(): Array<(value: unknown) => void> {
    const answers: Array<(value: unknown) => void> = []
    bridge.answer('db:chat:getAll', () => new Promise((resolve) => answers.push(resolve)))
    return answers
  }

  it('a message received meanwhile stays, once, counted unread on top of the stored counts; a recalled one does not come back', async () => {
    const answers = heldReads()
    bridge.answer('db:kv:get', (key: unknown) => (key === 'chat-migrated' ? '1' : key === 'chat-unread' ? '{"d1":2,"d2":3}' : null))
    const store = useChatStore()
    await flushPromises()
    bridge.emit('chat-message-received', received('new', { timestamp: 9000 }))
    bridge.emit('chat-message-received', received('gone', { type: 'recall' }))
    expect(bridge.calls('db:kv:set')).toEqual([])
    answers[0]!({ d1: [{ ...message('old'), timestamp: 1000 }, { ...message('gone'), timestamp: 2000 }] })
    await flushPromises(10)
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['old', 'new'])
    expect(bridge.calls('db:kv:set')).toEqual([['chat-unread', '{"d1":3,"d2":3}']])
    // While the rest is read: a new message counts at once, and the read that has it too keeps it once.
    expect(answers).toHaveLength(2)
    bridge.emit('chat-message-received', received('newer', { timestamp: 9500 }))
    const stored = (id: string, timestamp: number) => ({ ...message(id, { direction: 'receive' }), timestamp })
    answers[1]!({ d1: [stored('older', 500), stored('old', 1000), stored('gone', 2000), stored('new', 9000), stored('newer', 9500)] })
    await store.started
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['older', 'old', 'new', 'newer'])
    expect(store.unreadCounts).toEqual({ d1: 4, d2: 3 })
    expect(bridge.calls('db:kv:set')).toEqual([
      ['chat-unread', '{"d1":3,"d2":3}'],
      ['chat-unread', '{"d1":4,"d2":3}'],
    ])
  })

  it('the self-destruct clocks of the newest messages run before the rest of the history is in, and what they removed stays removed', async () => {
    vi.useFakeTimers({ now: 10_000 })
    const answers = heldReads()
    const burning = (id: string, at: number) => ({ ...message(id, { autoDestruct: true, autoDestructSeconds: 10, autoDestructAt: at }), timestamp: at - 10_000 })
    const store = useChatStore()
    await flushPromises()
    answers[0]!({ d1: [burning('due', 9_000), burning('later', 15_000), { ...message('stays'), timestamp: 8_000 }] })
    await flushPromises(10)
    expect(answers).toHaveLength(2)
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['later', 'stays'])
    vi.advanceTimersByTime(5_000)
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['stays'])
    answers[1]!({ d1: [burning('due', 9_000), burning('later', 15_000), { ...message('stays'), timestamp: 8_000 }] })
    await store.started
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['stays'])
    await flushPromises(10)
    expect(bridge.calls('db:chat:deleteMessage')).toEqual([['due'], ['later']])
  })

  it('a message sent meanwhile keeps its live state when the read has it too', async () => {
    const answers = heldReads()
    const store = useChatStore()
    await flushPromises()
    store.addMessage(message('mine', { sendStatus: 'sending' }))
    answers[0]!({ d1: [{ ...message('mine'), sendStatus: 'sending', timestamp: 1000 }] })
    await flushPromises(10)
    store.updateMessageSendStatus('mine', 'd1', 'sent')
    answers[1]!({ d1: [{ ...message('mine'), sendStatus: 'sending', timestamp: 1000 }] })
    await store.started
    expect(store.getMessages('d1').map((item) => [item.id, item.sendStatus])).toEqual([['mine', 'sent']])
  })

  const file = (id: string, direction: 'send' | 'receive') => ({ ...message(id, { type: 'file', direction, filePath: `/data/Ombrelin/${id}.txt` }), timestamp: id.length })
  const deletedPaths = () => bridge.calls('delete-file').map(([path]) => path)

  it('a chat cleared meanwhile goes at once, files then records; only the files the whole history alone knows wait for it, never those of a message added since', async () => {
    const answers = heldReads()
    const store = useChatStore()
    await flushPromises()
    answers[0]!({ d1: [file('in2', 'receive')] })
    await flushPromises(10)
    store.clearMessages('d1', true)
    expect(store.getMessages('d1')).toEqual([])
    store.addMessage(message('after', { type: 'file', direction: 'receive', filePath: '/data/Ombrelin/after.txt' }))
    await flushPromises(10)
    expect(deletedPaths()).toEqual(['/data/Ombrelin/in2.txt'])
    // The message added while the files went is stored again once the records went.
    const writes = bridge.invoked.map(([channel]) => channel).filter((channel) => channel.startsWith('db:chat:') && channel !== 'db:chat:getAll')
    expect(writes).toEqual(['db:chat:addMessage', 'db:chat:clearDevice', 'db:chat:addMessages'])
    expect(bridge.calls('db:chat:addMessages')[0]![0]).toMatchObject([{ id: 'after' }])
    answers[1]!({ d1: [file('in1', 'receive'), file('out', 'send'), file('in2', 'receive'), file('after', 'receive')] })
    await store.started
    await flushPromises(10)
    expect(store.getMessages('d1').map((item) => item.id)).toEqual(['after'])
    expect(deletedPaths()).toEqual(['/data/Ombrelin/in2.txt', '/data/Ombrelin/in1.txt'])
    expect(bridge.calls('db:chat:clearDevice')).toEqual([['d1']])
  })

  it('a chat cleared meanwhile with its files, when the whole history cannot be read, loses the files of what it showed and nothing else', async () => {
    let painted: () => void = () => {}
    vi.mocked(historyTiming.afterNextPaint).mockReturnValue(new Promise((resolve) => (painted = resolve)))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const newest = { d1: [file('in2', 'receive'), file('out', 'send')] }
    bridge.answer('db:chat:getAll', (count?: number) => (count ? newest : Promise.reject(new Error('read failed'))))
    const store = useChatStore()
    await flushPromises(10)
    store.clearMessages('d1', true)
    painted()
    await store.started
    await flushPromises(10)
    expect(deletedPaths()).toEqual(['/data/Ombrelin/in2.txt'])
    expect(bridge.calls('db:chat:clearDevice')).toEqual([['d1']])
    expect(store.getMessages('d1')).toEqual([])
  })
})

describe('the old browser storage', () => {
  async function startWithOld(items: Record<string, string>, migrate: () => unknown = () => null) {
    for (const [key, value] of Object.entries(items)) bridge.storage.setItem(key, value)
    bridge.answer('db:kv:get', null)
    bridge.answer('db:migrate:fromLocalStorage', migrate)
    bridge.answer('db:chat:getAll', { d9: [message('stored', { deviceId: 'd9' })] })
    return startedStore()
  }

  it('messages that do not parse stay as they are; the rest is imported and the import is not tried again', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = await startWithOld({ 'chat-messages': '{"d1": [', 'chat-unread': '{"d1":1}' })
    expect(store.getMessages('d9')).toHaveLength(1)
    expect(bridge.storage.getItem('chat-messages')).toBe('{"d1": [')
    expect(bridge.calls('db:migrate:fromLocalStorage')).toEqual([[{ kv: { 'chat-unread': '{"d1":1}' } }]])
    expect(bridge.storage.getItem('chat-unread')).toBeNull()
    expect(bridge.calls('db:kv:set')).toEqual([['chat-migrated', '1']])
  })

  it('what the database could not store, and what is no message, stays in browser storage', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const old = { d1: [message('a'), 'junk', message('b')], d2: [message('c', { deviceId: 'd2' })], d3: 'not a list' }
    const store = await startWithOld(
      { 'chat-messages': JSON.stringify(old), 'chat-pinned-devices': '["d1"]' },
      () => ({ notStored: { chatMessages: { d1: [1] }, kv: ['chat-pinned-devices'] } }),
    )
    expect(bridge.calls('db:migrate:fromLocalStorage')[0]![0]).toEqual({
      chatMessages: { d1: [message('a'), message('b')].map((item) => JSON.parse(JSON.stringify(item))), d2: [JSON.parse(JSON.stringify(message('c', { deviceId: 'd2' })))] },
      kv: { 'chat-pinned-devices': '["d1"]' },
    })
    expect(JSON.parse(bridge.storage.getItem('chat-messages')!)).toEqual({ d3: 'not a list', d1: ['junk', JSON.parse(JSON.stringify(message('b')))] })
    expect(bridge.storage.getItem('chat-pinned-devices')).toBe('["d1"]')
    expect(bridge.calls('db:kv:set')).toEqual([['chat-migrated', '1']])
    expect(warn).toHaveBeenCalledTimes(2)
    expect(store.getMessages('d9')).toHaveLength(1)
  })

  it('an import the database fails leaves everything in browser storage, unmarked, and the history still loads', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const old = JSON.stringify({ d1: [message('a')] })
    const store = await startWithOld({ 'chat-messages': old }, () => Promise.reject(new Error('database is locked')))
    expect(bridge.storage.getItem('chat-messages')).toBe(old)
    expect(bridge.calls('db:kv:set')).toEqual([])
    expect(store.getMessages('d9')).toHaveLength(1)
  })
})
