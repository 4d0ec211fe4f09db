import { tryOnScopeDispose } from '@vueuse/core'
import { shell } from '@/shell'
import { forwardWindowResize } from '@/shell/windowResize'

// For as long as the calling component lives, the shell's resizes of this window reach the page
// as DOM "resize" events.
export function useWindowResizeForwarding(): void {
  const subscribed = forwardWindowResize(shell(), window)
  tryOnScopeDispose(() => void subscribed.then((unlisten) => unlisten?.()))
}
