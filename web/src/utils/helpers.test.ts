import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge } from '@/test/fakeBridge'
import { showMessageNotification } from './notifications'
import { copyItem, readClipboardForPaste, writeClipboardText } from './clipboard'
import { drawRotated } from './imageRender'
import { tips } from './tips'
import type { FileErrorOptions } from './fileErrors'

vi.mock('./tips', () => ({
  tips: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn(), celebrate: vi.fn() },
}))

beforeEach(() => {
  vi.mocked(tips.success).mockClear()
  vi.mocked(tips.error).mockClear()
})
afterEach(() => {
  vi.restoreAllMocks()
  localStorage.clear()
})

describe('notifications', () => {
  it.each([
    [undefined, 'hello'],
    ['all', 'hello'],
    ['sender', '[收到一条新消息]'],
  ])('detail %s shows %s', async (detail, body) => {
    if (detail) localStorage.setItem('app-settings', JSON.stringify({ notificationDetails: detail }))
    const { invoked } = installFakeBridge()
    showMessageNotification('Desk', 'hello')
    expect(invoked).toContainEqual(['show-notification', ['Desk', body, null]])
  })

  it('shows nothing with detail none', async () => {
    localStorage.setItem('app-settings', JSON.stringify({ notificationDetails: 'none' }))
    const fake = installFakeBridge()
    showMessageNotification('Desk', 'hello')
    expect(fake.invoked).toEqual([])
  })

  it('listens for native clicks from load on and runs a click action once', async () => {
    vi.resetModules()
    const fake = installFakeBridge()
    const listen = vi.spyOn(window.electron!.ipcRenderer, 'on')
    const fresh = await import('./notifications')
    await Promise.resolve()
    expect(listen).toHaveBeenCalledWith('notification-click', expect.any(Function))
    const action = vi.fn()
    fresh.showMessageNotification('Desk', 'hello', action)
    const [, [, , id]] = fake.invoked.find(([channel]) => channel === 'show-notification')!
    fake.emit('notification-click', { id: 999 })
    expect(action).not.toHaveBeenCalled()
    fake.emit('notification-click', { id })
    fake.emit('notification-click', { id })
    expect(action).toHaveBeenCalledTimes(1)
  })

  it('translates the sender-only body', async () => {
    vi.resetModules()
    installFakeBridge()
    const { language } = await import('@/i18n/useLanguage')
    const fresh = await import('./notifications')
    await language.setLanguage('en')
    localStorage.setItem('app-settings', JSON.stringify({ notificationDetails: 'sender' }))
    const fake = installFakeBridge()
    fresh.showMessageNotification('Desk', 'hello')
    expect(fake.invoked).toContainEqual(['show-notification', ['Desk', '[New message]', null]])
  })
})

describe('clipboard', () => {
  it.each([
    [{ success: true, filePaths: ['/a.png'], imagePreview: 'data:x' }, 'x', { type: 'files', filePaths: ['/a.png'], imagePreview: 'data:x' }],
    [{ success: true, filePaths: [] }, 'text', { type: 'text', filePaths: [], text: 'text' }],
    [{ success: false, filePaths: ['/a'] }, { text: 'obj' }, { type: 'text', filePaths: [], text: 'obj' }],
    [null, '', { type: 'empty', filePaths: [] }],
  ])('files %j and text %j give %j', async (files, text, expected) => {
    installFakeBridge({ 'get-clipboard-files': () => files, 'get-clipboard-content': () => text })
    expect(await readClipboardForPaste()).toEqual(expected)
  })

  it('copies a file by path and a link as text, with the tip of its kind', async () => {
    const { invoked } = installFakeBridge()
    expect(await copyItem({ type: 'file', name: 'a.png', filePath: '/a.png' })).toEqual({ kind: 'image', copiedAs: 'file', copied: true })
    expect(tips.success).toHaveBeenLastCalledWith('已复制图片')
    expect(await copyItem({ type: 'text', content: 'https://a.b' })).toEqual({ kind: 'link', copiedAs: 'text', copied: true })
    expect(tips.success).toHaveBeenLastCalledWith('链接已复制')
    expect(invoked).toEqual([
      ['copy-file-to-clipboard', ['/a.png']],
      ['set-clipboard-content', ['https://a.b']],
    ])
  })

  it('takes its hidden text area away again when the last way to copy throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    installFakeBridge({
      'set-clipboard-content': () => {
        throw new Error('no clipboard owner')
      },
    })
    const execCommand = vi.fn(() => {
      throw new Error('denied')
    })
    Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true })
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: () => Promise.reject(new Error('not allowed')) } })
    try {
      expect(await writeClipboardText('secret words')).toBe(false)
      expect(execCommand).toHaveBeenCalledWith('copy')
      expect(document.querySelectorAll('textarea')).toHaveLength(0)
    } finally {
      Reflect.deleteProperty(document, 'execCommand')
      vi.unstubAllGlobals()
    }
  })

  it('reports a missing file and passes the failure on', async () => {
    installFakeBridge({
      'copy-file-to-clipboard': () => {
        throw 'FILE_NOT_FOUND: /gone.pdf'
      },
    })
    await expect(copyItem({ type: 'file', name: 'gone.pdf', filePath: '/gone.pdf' })).rejects.toMatch('FILE_NOT_FOUND')
    expect(tips.error).toHaveBeenCalledWith('文件不存在')
  })
})

describe('image rendering', () => {
  it('gives none for a tainted canvas, so the caller falls back to the file path', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const canvas = {
      width: 0,
      height: 0,
      getContext: () => ({ translate() {}, rotate() {}, drawImage() {} }),
      toDataURL: () => {
        throw new DOMException('Tainted canvases may not be exported.', 'SecurityError')
      },
    }
    const doc = { createElement: () => canvas } as unknown as Document
    const image = { naturalWidth: 10, naturalHeight: 20 } as unknown as HTMLImageElement
    expect(drawRotated(image, 90, doc)).toBeNull()
    expect(canvas.width).toBe(20)
    expect(warn).toHaveBeenCalled()
  })
})

describe('link data', () => {
  it('asks once per address, shares a running request and caches failures as the bare address', async () => {
    const { fetchLinkMeta, getCachedLinkMeta } = await import('./links')
    let release: (value: unknown) => void = () => {}
    const { invoked } = installFakeBridge({
      'fetch-link-meta': (url) =>
        url === 'https://down.example/'
          ? Promise.reject('timeout')
          : new Promise((resolve) => (release = resolve)),
    })
    const first = fetchLinkMeta('https://a.example/')
    const second = fetchLinkMeta('https://a.example/')
    await Promise.resolve()
    release({ title: 'A', url: '' })
    expect(await first).toEqual({ url: 'https://a.example/', title: 'A', description: undefined, icon: undefined, image: undefined })
    expect(await second).toBe(await first)
    expect(await fetchLinkMeta('https://down.example/')).toEqual({ url: 'https://down.example/' })
    expect(getCachedLinkMeta('https://down.example/')).toEqual({ url: 'https://down.example/' })
    await fetchLinkMeta('https://a.example/')
    expect(invoked.map(([channel, args]) => `${channel} ${args[0]}`)).toEqual([
      'fetch-link-meta https://a.example/',
      'fetch-link-meta https://down.example/',
    ])
  })
})

describe('reportFileError', () => {
  it.each<[unknown, FileErrorOptions, string]>([
    [new Error('FILE_NOT_FOUND'), { missingKind: 'image' }, '图片不存在'],
    ['FILE_NOT_FOUND: /x', {}, '文件不存在'],
    [{ message: 'FILE_NOT_FOUND' }, { notFoundMsg: '文件不存在或已被移动' }, '文件不存在或已被移动'],
    ['EACCES', { fallbackMsg: '打开文件失败' }, '打开文件失败'],
    [undefined, {}, '操作失败'],
  ])('%j with %j shows %s', async (error, options, text) => {
    const { reportFileError } = await import('./fileErrors')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    reportFileError(error, options)
    expect(tips.error).toHaveBeenCalledWith(text)
  })
})
