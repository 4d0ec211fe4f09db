import { describe, expect, it } from 'vitest'
import type { ChatMessage } from '@/components/chat/chatMessage'
import { filterDevices, messagePreview, parsePinned, sidebarWidth, sortDevices, type ChatDevice } from './deviceList'

describe('device list', () => {
  const devices: ChatDevice[] = [
    { id: 'a', name: 'alpha', boundAt: 1 },
    { id: 'b', name: 'beta', remark: 'Kitchen', boundAt: 2 },
    { id: 'c', name: 'gamma', boundAt: 2 },
    { id: 'd', name: 'delta', boundAt: 0 },
  ]
  const name = (device: ChatDevice) => device.remark || device.name || ''

  it('puts pinned first, then newest message, then newest binding, then name', () => {
    const last: Record<string, number> = { d: 50 }
    const sorted = sortDevices(devices, { pinned: new Set(['a']), lastMessageTime: (id) => last[id] ?? 0, displayName: name })
    expect(sorted.map((device) => device.id)).toEqual(['a', 'd', 'c', 'b'])
  })

  it('filters by display name or name, ignoring case', () => {
    expect(filterDevices(devices, 'KITCH', name).map((device) => device.id)).toEqual(['b'])
    expect(filterDevices(devices, 'Bet', name).map((device) => device.id)).toEqual(['b'])
  })

  const base = { id: 'm', deviceId: 'a', deviceName: 'A', direction: 'send', timestamp: new Date(0) } as const
  it.each([
    [undefined, { key: '暂无消息', text: '' }],
    [{ ...base, type: 'text', content: '123456789012345678901' }, { text: '12345678901234567890...' }],
    [{ ...base, type: 'file', content: 'a.JPG' }, { key: '[图片]', text: '' }],
    [{ ...base, type: 'file', content: 'clip', mimeType: 'video/mp4' }, { key: '[视频]', text: '' }],
    [{ ...base, type: 'file', content: 'notes.pdf' }, { key: '[文件]', text: ' notes.pdf' }],
  ])('preview of %o', (message, preview) => {
    expect(messagePreview(message as ChatMessage | undefined)).toEqual(preview)
  })

  it.each([
    ['500', 280],
    ['450', 450],
    ['199', 280],
    [null, 280],
    ['x', 280],
  ])('stored width %s starts at %i', (stored, width) => {
    expect(sidebarWidth(stored)).toBe(width)
  })

  it('reads pinned ids and ignores unreadable text', () => {
    expect([...parsePinned('["a",1,"b"]')]).toEqual(['a', 'b'])
    expect(parsePinned('{').size).toBe(0)
  })
})
