import type { Shell } from './shell'

// Under the page server the messages posted to this window (start data, theme changes) come on the
// event stream as {seq, message}: first those the shell kept for the window, then each new one. The
// page takes them as it does under the desktop shell, from its own window, so each is posted here
// once; a stream that reconnects hands the kept ones again and they are known by their numbers.
export const windowMessageEvent = 'shell.window-message'

export function relayWindowMessages(pageShell: Shell, target: Window = window): void {
  let last = 0
  void pageShell.listen(windowMessageEvent, (payload) => {
    if (typeof payload !== 'object' || payload === null) return
    const { seq, message } = payload as { seq?: unknown; message?: unknown }
    if (typeof seq !== 'number' || seq <= last) return
    last = seq
    target.postMessage(message, target.location.origin)
  })
}
