// The quit confirmation: one at a time; confirming asks the native side to quit.
export function createQuitConfirmation(ask: () => Promise<unknown>, send: (channel: string) => void) {
  let open = false
  return async function confirmQuit() {
    if (open) return
    open = true
    try {
      await ask()
      send('confirm-quit')
    } catch {
      // Cancelled: the program keeps running.
    } finally {
      open = false
    }
  }
}

// Ctrl+Q, or Command+Q on macOS.
export function isQuitShortcut(event: KeyboardEvent, macOS: boolean): boolean {
  return event.key.toLowerCase() === 'q' && (macOS ? event.metaKey : event.ctrlKey)
}
