import { afterEach, describe, expect, it, vi } from 'vitest'
import { createDroppedFiles } from './droppedFiles'
import { createHttpTransport } from './httpTransport'

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

function dropOn(target: Element, files: File[]) {
  const transfer = new DataTransfer()
  for (const file of files) transfer.items.add(file)
  const event = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer })
  if (event.dataTransfer !== transfer) Object.defineProperty(event, 'dataTransfer', { value: transfer })
  target.dispatchEvent(event)
  return event
}

describe('dropped files under the page server', () => {
  let uninstall: (() => void) | undefined
  afterEach(() => {
    uninstall?.()
    document.body.innerHTML = ''
  })

  it('keeps the bytes first, then hands the drop on with every path known', async () => {
    const zone = document.body.appendChild(document.createElement('div'))
    const kept: string[] = []
    const dropped = createDroppedFiles(async (file) => {
      kept.push(file.name)
      return `/tmp/ombrelin-0/drops/x/${file.name}`
    })
    uninstall = dropped.install(window)
    const seen: Array<{ paths: string[]; prevented: boolean }> = []
    zone.addEventListener('drop', (event) => {
      const files = Array.from((event as DragEvent).dataTransfer?.files ?? [])
      seen.push({ paths: files.map((file) => dropped.pathOf(file)), prevented: event.defaultPrevented })
    })

    const original = dropOn(zone, [new File(['a'], 'a.txt'), new File(['bb'], 'b b.bin')])
    expect(original.defaultPrevented).toBe(true)
    expect(seen).toEqual([])
    await flush()
    expect(kept).toEqual(['a.txt', 'b b.bin'])
    expect(seen).toEqual([{ paths: ['/tmp/ombrelin-0/drops/x/a.txt', '/tmp/ombrelin-0/drops/x/b b.bin'], prevented: false }])
  })

  it('passes drops without files, or of files already kept, straight on, and leaves out files it could not keep', async () => {
    const zone = document.body.appendChild(document.createElement('div'))
    const upload = vi.fn(async (file: File) => {
      if (file.name === 'bad') throw 'the dropped file was not kept'
      return `/kept/${file.name}`
    })
    const dropped = createDroppedFiles(upload)
    uninstall = dropped.install(window)
    const seen: string[][] = []
    zone.addEventListener('drop', (event) => seen.push(Array.from((event as DragEvent).dataTransfer?.files ?? []).map((file) => file.name)))
    vi.spyOn(console, 'error').mockImplementation(() => {})

    dropOn(zone, [])
    expect(seen).toEqual([[]])
    const good = new File(['x'], 'good')
    dropOn(zone, [good, new File(['y'], 'bad')])
    await flush()
    expect(seen.at(-1)).toEqual(['good'])
    expect(dropped.pathOf(good)).toBe('/kept/good')
    upload.mockClear()
    dropOn(zone, [good])
    expect(upload).not.toHaveBeenCalled()
    expect(seen.at(-1)).toEqual(['good'])
  })

  it('posts the bytes to the session folder and reads the kept path or the error', async () => {
    const fetch = vi.fn(async (_url: string, init?: RequestInit) => {
      const name = new URL(`http://x${_url}`).searchParams.get('name')
      const body = name === 'refused' ? { error: 'not a plain file name' } : { ok: `/kept/${name}`, size: (init?.body as Blob).size }
      return new Response(JSON.stringify(body), { status: 200 })
    })
    const transport = createHttpTransport('main', { base: '/w/abc/', fetch: fetch as unknown as typeof globalThis.fetch, openEvents: () => ({ onmessage: null, onerror: null, close() {} }) })
    await expect(transport.keepDroppedFile!(new File(['123'], 'a b&c.txt'))).resolves.toBe('/kept/a b&c.txt')
    expect(fetch.mock.calls[0]![0]).toBe('/w/abc/shell/drop?name=a%20b%26c.txt')
    expect(fetch.mock.calls[0]![1]?.method).toBe('POST')
    await expect(transport.keepDroppedFile!(new File(['1'], 'refused'))).rejects.toBe('not a plain file name')
  })
})
