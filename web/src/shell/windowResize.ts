import type { Shell, Unlisten } from './shell'

// The desktop shell's event for a change of the size of the window a page is shown in; it goes to
// that window only, with the new size in device pixels.
export const windowResizedEvent = 'window-resized'

// Passes every size change of the shell's window on to the page as a DOM "resize" event, for the
// page's parts that follow the window's size. Resolves with the function that ends it, or nothing
// when the subscription failed (said in the log).
export async function forwardWindowResize(pageShell: Shell, target: Window): Promise<Unlisten | undefined> {
  try {
    return await pageShell.listen(windowResizedEvent, () => target.dispatchEvent(new Event('resize')))
  } catch (error) {
    console.error('Failed to listen to resize event:', error)
    return undefined
  }
}
