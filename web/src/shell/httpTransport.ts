import type { EventSink, Transport } from './transport'

// The headless shell's page server: commands are POSTed to /shell/invoke, events stream from
// /shell/events as Server-Sent Events. The page server has set its token cookie already.
export interface HttpDeps {
  fetch: typeof fetch
  openEvents: (url: string) => EventSourceLike
}

export interface EventSourceLike {
  onmessage: ((message: { data: string }) => void) | null
  onerror: ((event: unknown) => void) | null
  close(): void
}

function defaultDeps(): HttpDeps {
  return {
    fetch: (input, init) => fetch(input, init),
    openEvents: (url) => new EventSource(url, { withCredentials: true }) as unknown as EventSourceLike,
  }
}

export function createHttpTransport(label: string, deps: HttpDeps = defaultDeps()): Transport {
  let events: EventSourceLike | undefined
  return {
    kind: 'http',
    async invoke(command, args) {
      let response: Response
      try {
        response = await deps.fetch('/shell/invoke', {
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
      events = deps.openEvents(`/shell/events?window=${encodeURIComponent(label)}`)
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
      return `/shell/file?path=${encodeURIComponent(path)}`
    },
  }
}
