import { describe, expect, it } from 'vitest'
import { normalizeMessage } from '@/components/chat/chatMessage'
import { applySync, type PopupState } from './popupModel'

const state = (): PopupState => ({ deviceId: 'd1', messages: [normalizeMessage({ id: 'a', content: 'one', deviceId: 'd1', timestamp: 1 })] })

describe('pop-up sync', () => {
  it('appends a new message of its device once, and ignores other devices', () => {
    const popup = state()
    const message = { id: 'b', type: 'text', content: 'two', timestamp: 2, autoDestruct: true, autoDestructAt: 9_000, transferId: 't' }
    expect(applySync(popup, 'chat-popup-new-message-sync', { deviceId: 'd2', message })).toBe(false)
    expect(applySync(popup, 'chat-popup-new-message-sync', { deviceId: 'd1', message })).toBe(true)
    expect(applySync(popup, 'chat-popup-new-message-sync', { deviceId: 'd1', message })).toBe(false)
    expect(popup.messages.map((item) => item.id)).toEqual(['a', 'b'])
    expect(popup.messages[1]).toMatchObject({ autoDestruct: true, autoDestructAt: 9_000, transferId: 't' })
  })

  it('copies updates onto the message and drops deleted ones', () => {
    const popup = state()
    applySync(popup, 'chat-popup-update-message-sync', { deviceId: 'd1', messageId: 'a', updates: { sendStatus: 'failed', error: 'x' } })
    expect(popup.messages[0]).toMatchObject({ sendStatus: 'failed', error: 'x', content: 'one' })
    applySync(popup, 'chat-popup-delete-message-sync', { deviceId: 'd2', messageId: 'a' })
    expect(popup.messages).toHaveLength(1)
    applySync(popup, 'chat-popup-delete-message-sync', { deviceId: 'd1', messageId: 'a' })
    expect(popup.messages).toHaveLength(0)
  })
})
