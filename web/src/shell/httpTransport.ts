import type { EventSink, Transport } from './transport'

// The headless shell's page server: commands are POSTed to shell/invoke, events stream from
// shell/events as Server-Sent Events. The page was served under its window's session
// ("/w/SESSION/<page>.html") and the shell's routes live under the same folder: the session in
// the address is the page's credential, and the server knows the window by it.
export interface HttpDeps {
  fetch: typeof fetch
  openEvents: (url: string) => EventSourceLike
  // The folder of the page's address, ending in "/".
  base?: string
}

// "/w/abc/index.html" -> "/w/abc/".
export function folderOf(pathname: string): string {
  return pathname.slice(0, pathname.lastIndexOf('/') + 1) || '/'
}

export interface EventSourceLike {
  onmessage: ((message: { data: string }) => void) | null
  onerror: ((event: unknown) => void) | null
  close(): void
}

function defaultDeps(): HttpDeps {
  return {
    base: folderOf(window.location.pathname),
    fetch: (input, init) => fetch(input, init),
    openEvents: (url) => new EventSource(url, { withCredentials: true }) as unknown as EventSourceLike,
  }
}

export function createHttpTransport(label: string, deps: HttpDeps = defaultDeps()): Transport {
  const base = deps.base ?? '/'
  let events: EventSourceLike | undefined
  return {
    kind: 'http',
    async invoke(command, args) {
      let response: Response
      try {
        response = await deps.fetch(`${base}shell/invoke`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          credentials: 'same-origin',
          body: JSON.stringify({ command, args: args ?? null, window: label }),
        })
      } catch (error) {
        throw error instanceof Error ? error.message : String(error)
      }
      let body: unknown
      try {
        body = await response.json()
      } catch {
        throw `shell answered ${response.status} without a JSON body`
      }
      if (body && typeof body === 'object') {
        if ('error' in body) throw String((body as { error: unknown }).error)
        if (response.ok && 'ok' in body) return (body as { ok: unknown }).ok
      }
      throw `shell answered ${response.status} with an unexpected body`
    },
    connectEvents(sink: EventSink) {
      if (events) return
      events = deps.openEvents(`${base}shell/events?window=${encodeURIComponent(label)}`)
      events.onmessage = (message) => {
        let parsed: unknown
        try {
          parsed = JSON.parse(message.data)
        } catch {
          console.warn('[shell] unreadable event:', message.data)
          return
        }
        if (parsed && typeof parsed === 'object' && typeof (parsed as { event?: unknown }).event === 'string') {
          const { event, payload } = parsed as { event: string; payload?: unknown }
          sink(event, payload ?? null)
        }
      }
      // EventSource reconnects by itself; the error is only worth a line.
      events.onerror = () => console.warn('[shell] event stream interrupted')
    },
    fileUrl(path) {
      return `${base}shell/file?path=${encodeURIComponent(path)}`
    },
    async keepDroppedFile(file) {
      const response = await deps.fetch(`${base}shell/drop?name=${encodeURIComponent(file.name)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream' },
        credentials: 'same-origin',
        body: file,
      })
      const body = (await response.json().catch(() => null)) as { ok?: unknown; error?: unknown } | null
      if (typeof body?.ok === 'string') return body.ok
      throw String(body?.error ?? `shell answered ${response.status} to a dropped file`)
    },
  }
}
