// Start data and theme messages are posted by the shell into the page itself (the window's own
// script runs window.postMessage). A message from any other window or frame, or in a shape the
// page does not read, is ignored with a log line.
export type MessageReader<T> = (data: unknown) => T | null

export function listenOwnWindowMessages<T>(
  tag: string,
  read: MessageReader<T>,
  handle: (message: T) => void,
  target: Window = window,
): () => void {
  const onMessage = (event: MessageEvent) => {
    if (event.source !== target) {
      console.warn(`${tag} Ignored a message from another window or frame`)
      return
    }
    const message = read(event.data)
    if (message === null) {
      console.warn(`${tag} Ignored a message of an unknown shape`)
      return
    }
    handle(message)
  }
  target.addEventListener('message', onMessage)
  return () => target.removeEventListener('message', onMessage)
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

export function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback
}

// The root's class "dark", colour scheme and the backgrounds painted at load follow a start
// message's theme, so a reused window repaints whole.
export function applyWindowTheme(theme: unknown, doc: Document = document): boolean {
  const dark = theme === 'dark'
  const background = dark ? '#090b1a' : '#f8fafc'
  doc.documentElement.classList.toggle('dark', dark)
  doc.documentElement.style.colorScheme = dark ? 'dark' : 'light'
  doc.documentElement.style.backgroundColor = background
  if (doc.body) doc.body.style.backgroundColor = background
  return dark
}
