import { describe, expect, it, vi } from 'vitest'
import type { Device } from '@/stores/devices'
import type { PasteContent } from '@/utils/clipboard'
import { createClipboardSend, isPasteShortcut } from './clipboardSend'

const devices: Device[] = [
  { id: 'on', name: 'Desk', status: 'online', lastSeen: new Date(0) },
  { id: 'off', name: 'Laptop', status: 'offline', lastSeen: new Date(0) },
]

function setup(content: PasteContent | Error, agree = true) {
  const log: unknown[][] = []
  const send = createClipboardSend({
    device: (id) => devices.find((device) => device.id === id),
    displayName: (device) => device.name,
    read: async () => {
      if (content instanceof Error) throw content
      return content
    },
    ask: async (data, device) => {
      log.push(['ask', data, device.id])
      return agree
    },
    sendFiles: async (paths, id) => log.push(['files', paths, id]),
    sendText: async (text, id) => log.push(['text', text, id]),
    tell: {
      warning: (message) => log.push(['warning', message]),
      info: (message) => log.push(['info', message]),
      success: (message) => log.push(['success', message]),
      error: (message) => log.push(['error', message]),
    },
    translate: () => 'Sent to',
  })
  return { send, log }
}

describe('sending the clipboard to a device', () => {
  it.each([
    [
      'a copied file list asks with type "files", then sends',
      { type: 'files', filePaths: ['/a/x.txt', '/a/y.png'] },
      [
        ['ask', { type: 'files', filePaths: ['/a/x.txt', '/a/y.png'] }, 'on'],
        ['files', ['/a/x.txt', '/a/y.png'], 'on'],
      ],
    ],
    [
      'a copied image with its preview asks with type "image"',
      { type: 'files', filePaths: ['/tmp/shot.png'], imagePreview: 'data:image/png;base64,AA' },
      [
        ['ask', { type: 'image', filePaths: ['/tmp/shot.png'], imagePreview: 'data:image/png;base64,AA' }, 'on'],
        ['files', ['/tmp/shot.png'], 'on'],
      ],
    ],
    [
      'a text asks with the text, sends it and names the device',
      { type: 'text', filePaths: [], text: 'hello' },
      [
        ['ask', { type: 'text', filePaths: [], text: 'hello' }, 'on'],
        ['text', 'hello', 'on'],
        ['success', 'Sent to Desk'],
      ],
    ],
    ['a blank text asks nothing', { type: 'text', filePaths: [], text: ' \n ' }, [['info', '剪切板为空']]],
    ['an empty clipboard asks nothing', { type: 'empty', filePaths: [] }, [['info', '剪切板为空']]],
    ['a failing read shows the failure', new Error('no access'), [['error', { title: '发送失败', subTitle: 'no access' }]]],
  ] as const)('%s', async (_, content, expected) => {
    const { send, log } = setup(content as PasteContent | Error)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await send('on')
    expect(log).toEqual(expected)
  })

  it('sends nothing when the user closes the confirmation', async () => {
    for (const content of [{ type: 'files', filePaths: ['/a'] }, { type: 'text', filePaths: [], text: 'secret' }] as PasteContent[]) {
      const { send, log } = setup(content, false)
      await send('on')
      expect(log.map(([kind]) => kind)).toEqual(['ask'])
    }
  })

  it('warns without reading the clipboard when the device is offline or not on the radar', async () => {
    for (const id of ['off', 'gone']) {
      const { send, log } = setup(new Error('must not be read'))
      await send(id)
      expect(log).toEqual([['warning', '目标设备不在线']])
    }
  })

  it.each([
    [{ key: 'v', ctrlKey: true }, true],
    [{ key: 'V', metaKey: true }, true],
    [{ key: 'v', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'v' }, false],
    [{ key: 'c', ctrlKey: true }, false],
  ])('%o is the paste shortcut: %s', (init, expected) => {
    expect(isPasteShortcut(new KeyboardEvent('keydown', init))).toBe(expected)
  })
})
