import { beforeEach, describe, expect, it, vi } from 'vitest'
import { useRecordingBridge, flushPromises, type RecordingBridge } from '@/test/recordingBridge'
import { useClipboardSyncSwitch } from './useClipboardSyncSwitch'

let bridge: RecordingBridge
const stored = () => JSON.parse(bridge.storage.getItem('app-settings') ?? '{}')

beforeEach(() => {
  bridge = useRecordingBridge()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('clipboard sync switch', () => {
  it('turning on waits for the confirmation, then tells the native side and stores it', async () => {
    const clipboard = useClipboardSyncSwitch()
    await clipboard.toggle(true)
    expect(clipboard.confirming.value).toBe(true)
    expect(clipboard.on.value).toBe(false)
    expect(bridge.invoked).toEqual([])

    await clipboard.confirm()
    expect(clipboard.confirming.value).toBe(false)
    expect(clipboard.on.value).toBe(true)
    expect(bridge.calls('set-clipboard-sync')).toEqual([[true]])
    expect(bridge.calls('set-clipboard-file-sync')).toEqual([])
    expect(stored().clipboardSync).toBe(true)
  })

  it('turning off also stops file sync natively and leaves the stored file sync choice', async () => {
    bridge.storage.setItem('app-settings', JSON.stringify({ clipboardSync: true, clipboardFileSync: true }))
    const clipboard = useClipboardSyncSwitch()
    expect(clipboard.on.value).toBe(true)
    await clipboard.toggle(false)
    await flushPromises()
    expect(bridge.calls('set-clipboard-sync')).toEqual([[false]])
    expect(bridge.calls('set-clipboard-file-sync')).toEqual([[false]])
    expect(stored()).toEqual({ clipboardSync: false, clipboardFileSync: true })
  })

  it.each([
    [true, false],
    [false, true],
  ])('a native failure when switching to %s puts the switch back to %s', async (wanted, after) => {
    bridge.storage.setItem('app-settings', JSON.stringify({ clipboardSync: !wanted }))
    bridge.answer('set-clipboard-sync', () => Promise.reject(new Error('native failure')))
    const clipboard = useClipboardSyncSwitch()
    if (wanted) await clipboard.confirm()
    else await clipboard.toggle(false)
    expect(clipboard.on.value).toBe(after)
    expect(stored().clipboardSync).toBe(!wanted)
  })
})
