import { createShell, type Shell } from './shell'
import { createHttpTransport } from './httpTransport'
import { createMessageTransport, messageHandlerOf, type ShellHooks } from './messageTransport'
import { relayWindowMessages } from './windowMessages'

export { ShellCommand, capabilities } from './commands'
export type { Shell, EventHandler, Unlisten } from './shell'

// The window label of a page opened without one: the windows that exist once have fixed labels.
const fixedLabels: Record<string, string> = {
  index: 'main',
  '': 'main',
  floatWidget: 'floatWidget',
  imagePreview: 'imagePreview',
  about: 'about',
}

export function pageName(pathname: string): string {
  const file = pathname.split('/').pop() ?? ''
  return file.replace(/\.html$/, '')
}

// The label of this page's window: given by the desktop shell's start-up script, by the query
// "window" under the page server, else the page's fixed label.
export function windowLabelOf(target: Window): string {
  const given = (target as unknown as { __ombrelin?: ShellHooks }).__ombrelin?.label
  if (typeof given === 'string' && given) return given
  const fromQuery = new URLSearchParams(target.location.search).get('window')
  if (fromQuery) return fromQuery
  const page = pageName(target.location.pathname)
  return fixedLabels[page] ?? page
}

let current: Shell | undefined

// The shell of this page, made on first use with the transport the page was loaded under.
export function shell(): Shell {
  if (!current) {
    const label = windowLabelOf(window)
    const desktop = messageHandlerOf(window) !== undefined
    current = createShell(desktop ? createMessageTransport(window) : createHttpTransport(label), label)
    // The desktop shell posts the window's messages into the page itself.
    if (!desktop) relayWindowMessages(current)
  }
  return current
}

// Tests put a shell of their own in place.
export function setShell(replacement: Shell | undefined): void {
  current = replacement
}
