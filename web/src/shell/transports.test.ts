import { describe, expect, it, vi } from 'vitest'
import { createMessageTransport } from './messageTransport'
import { createHttpTransport, folderOf, type EventSourceLike } from './httpTransport'
import { createShell } from './shell'
import { windowLabelOf } from './index'

function fakeMessageWindow(preset?: object) {
  const posted: Array<{ id: number; command: string; args: unknown }> = []
  const target: any = {
    webkit: { messageHandlers: { ombrelin: { postMessage: (message: any) => posted.push(message) } } },
  }
  if (preset) target.__ombrelin = preset
  return { target, posted }
}

describe('message transport', () => {
  it('posts {id, command, args} and settles each id once', async () => {
    const { target, posted } = fakeMessageWindow()
    const transport = createMessageTransport(target)
    const first = transport.invoke('ipc_invoke', { channel: 'a', args: [] })
    const second = transport.invoke('ipc_invoke', { channel: 'b', args: [] })
    expect(posted.map((message) => message.command)).toEqual(['ipc_invoke', 'ipc_invoke'])
    expect(posted[0]!.id).not.toBe(posted[1]!.id)
    target.__ombrelin.settle(posted[1]!.id, false, 'failed b')
    target.__ombrelin.settle(posted[0]!.id, true, null)
    target.__ombrelin.settle(posted[0]!.id, false, 'late second answer')
    target.__ombrelin.settle(999, true, 'unknown id')
    await expect(first).resolves.toBeNull()
    await expect(second).rejects.toBe('failed b')
  })

  it('rejects with text for a non-text error value and for a failing postMessage', async () => {
    const { target, posted } = fakeMessageWindow()
    const transport = createMessageTransport(target)
    const call = transport.invoke('emit', {})
    target.__ombrelin.settle(posted[0]!.id, false, { code: 1 })
    await expect(call).rejects.toBe('{"code":1}')
    target.webkit.messageHandlers.ombrelin.postMessage = () => {
      throw new Error('handler gone')
    }
    await expect(transport.invoke('emit', {})).rejects.toBe('handler gone')
  })

  it('keeps the label the shell set and delivers events to listeners only after they listen', async () => {
    const { target } = fakeMessageWindow({ label: 'chatPopup_device-1' })
    const transport = createMessageTransport(target)
    expect(target.__ombrelin.label).toBe('chatPopup_device-1')
    const shell = createShell(transport, 'chatPopup_device-1')
    target.__ombrelin.deliver('early', 1)
    const seen: unknown[] = []
    const unlisten = await shell.listen('early', (payload) => seen.push(payload))
    target.__ombrelin.deliver('early', 2)
    unlisten()
    target.__ombrelin.deliver('early', 3)
    expect(seen).toEqual([2])
  })

  it('turns a path into an ombrelin-file URL', () => {
    const transport = createMessageTransport(fakeMessageWindow().target)
    expect(transport.fileUrl('/home/me/a b#1.png')).toBe('ombrelin-file://localhost/%2Fhome%2Fme%2Fa%20b%231.png')
  })

  it('gives a drop the files whose paths the shell put beside the page, and answers each one\'s path', () => {
    const page = new EventTarget()
    const { target } = fakeMessageWindow()
    target.addEventListener = page.addEventListener.bind(page)
    const shell = createShell(createMessageTransport(target), 'main')
    const hooks = target.__ombrelin
    // What the page's own listeners see, after the shell module's capture listeners.
    const seen: Array<{ type: string; types: string[]; files: Array<{ name: string; path: string }> }> = []
    for (const type of ['dragover', 'drop']) {
      page.addEventListener(type, (event) => {
        const transfer = (event as DragEvent).dataTransfer!
        const files = Array.from(transfer.files ?? []).map((file) => ({ name: file.name, path: shell.droppedPath(file) }))
        seen.push({ type, types: Array.from(transfer.types), files })
      })
    }
    const fire = (type: string, given: File[] = []) => {
      const event = new Event(type)
      const transfer = { types: ['text/uri-list', 'text/html'], files: given }
      Object.defineProperty(event, 'dataTransfer', { value: transfer })
      page.dispatchEvent(event)
      return seen.at(-1)!
    }

    expect(fire('dragover').types).toEqual(['text/uri-list', 'text/html']) // not files
    hooks.draggingFiles = true
    expect(fire('dragover').types).toEqual(['text/uri-list', 'text/html', 'Files'])
    hooks.droppedPaths = ['/home/me/a.txt', '/home/me/one/same.png', '/home/me/two/same.png', 7, '']
    expect(fire('drop')).toEqual({
      type: 'drop',
      types: ['text/uri-list', 'text/html', 'Files'],
      files: [
        { name: 'a.txt', path: '/home/me/a.txt' },
        { name: 'same.png', path: '/home/me/one/same.png' },
        { name: 'same.png', path: '/home/me/two/same.png' },
      ],
    })
    expect(hooks.draggingFiles).toBe(false)
    // One drop's paths serve that drop only.
    expect(fire('drop').files).toEqual([])
    expect(shell.droppedPath({ name: 'a.txt' })).toBe('')

    // A view that does give files: each is matched by its name.
    hooks.droppedPaths = ['/x/b.txt', '/y/c.txt']
    const given = [new File(['c'], 'c.txt'), new File(['b'], 'b.txt'), new File(['d'], 'd.txt')]
    expect(fire('drop', given).files).toEqual([
      { name: 'c.txt', path: '/y/c.txt' },
      { name: 'b.txt', path: '/x/b.txt' },
      { name: 'd.txt', path: '' },
    ])
  })
})

function fakeFetch(status: number, body: string | Error) {
  const requests: Array<{ url: string; init: RequestInit }> = []
  const fetchImpl = (async (url: string, init: RequestInit) => {
    requests.push({ url, init })
    if (body instanceof Error) throw body
    return new Response(body, { status, headers: { 'Content-Type': 'application/json' } })
  }) as unknown as typeof fetch
  return { fetchImpl, requests }
}

describe('HTTP transport', () => {
  const noEvents = () => ({ onmessage: null, onerror: null, close() {} })

  it.each([
    [200, '{"ok":null}', { value: null }],
    [200, '{"ok":{"a":1}}', { value: { a: 1 } }],
    [200, '{"error":"database is locked"}', { error: 'database is locked' }],
    [500, '{"error":"boom"}', { error: 'boom' }],
    [403, 'forbidden', { error: 'shell answered 403 without a JSON body' }],
    [200, '{}', { error: 'shell answered 200 with an unexpected body' }],
    [200, new Error('Failed to fetch'), { error: 'Failed to fetch' }],
  ] as const)('status %s body %s', async (status, body, expected) => {
    const { fetchImpl, requests } = fakeFetch(status, body as string | Error)
    const transport = createHttpTransport('main', { fetch: fetchImpl, openEvents: noEvents })
    const call = transport.invoke('ipc_invoke', { channel: 'c', args: [] })
    if ('value' in expected) await expect(call).resolves.toEqual(expected.value)
    else await expect(call).rejects.toBe(expected.error)
    expect(requests[0]!.url).toBe('/shell/invoke')
    expect(JSON.parse(requests[0]!.init.body as string)).toEqual({
      command: 'ipc_invoke',
      args: { channel: 'c', args: [] },
      window: 'main',
    })
  })

  it('opens one event stream for its window and skips unreadable events', async () => {
    const streams: Array<{ url: string; source: EventSourceLike }> = []
    const transport = createHttpTransport('chatSearch_a&b', {
      base: '/w/s1/',
      fetch: fakeFetch(200, '{"ok":null}').fetchImpl,
      openEvents: (url) => {
        const source = { onmessage: null, onerror: null, close() {} } as EventSourceLike
        streams.push({ url, source })
        return source
      },
    })
    const shell = createShell(transport, 'chatSearch_a&b')
    const seen: unknown[] = []
    await shell.listen('e', (payload) => seen.push(payload))
    await shell.listen('f', () => {})
    expect(streams.map((stream) => stream.url)).toEqual(['/w/s1/shell/events?window=chatSearch_a%26b'])
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const send = (data: string) => streams[0]!.source.onmessage?.({ data })
    send('not json')
    send('{"payload":1}')
    send('{"event":"e","payload":{"x":1}}')
    send('{"event":"e"}')
    warn.mockRestore()
    expect(seen).toEqual([{ x: 1 }, null])
    expect(transport.fileUrl('/tmp/a&b.mp4')).toBe('/w/s1/shell/file?path=%2Ftmp%2Fa%26b.mp4')
  })
})

describe('page folder', () => {
  it.each([
    ['/w/abc/index.html', '/w/abc/'],
    ['/w/abc/', '/w/abc/'],
    ['/index.html', '/'],
    ['', '/'],
  ])('%s is under %s', (pathname, folder) => {
    expect(folderOf(pathname)).toBe(folder)
  })
})

describe('window label', () => {
  it.each([
    ['/index.html', '', undefined, 'main'],
    ['/', '', undefined, 'main'],
    ['/chatPopup.html', '?window=chatPopup_device-9', undefined, 'chatPopup_device-9'],
    ['/about.html', '', undefined, 'about'],
    ['/chatPopup.html', '?window=x', 'chatPopup_device-1', 'chatPopup_device-1'],
  ])('%s%s (shell label %s) is %s', (pathname, search, given, expected) => {
    const target = { location: { pathname, search }, __ombrelin: given ? { label: given } : undefined }
    expect(windowLabelOf(target as unknown as Window)).toBe(expected)
  })
})
