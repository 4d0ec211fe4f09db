import { ipc } from './ipc'

// Hands a file to the system's drag and drop, so it can be dropped outside the window.
export function startFileDrag(event: DragEvent, filePath: string | undefined, icon?: string): void {
  if (!filePath) return
  event.preventDefault()
  ipc()?.send('start-drag', { filePath, icon: icon || filePath })
}
