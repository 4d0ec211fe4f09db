import { pageBridge } from '@/bridge/pageBridge'

// Hands a file to the system's drag and drop, so it can be dropped outside the window.
export function startFileDrag(event: DragEvent, filePath: string | undefined, icon?: string): void {
  if (!filePath) return
  event.preventDefault()
  try {
    pageBridge().send('start-drag', { filePath, icon: icon || filePath })
  } catch {
    // A page without the bridge has no desktop to drag to.
  }
}
