// The page bridge as every page sees it on window.electron and window.api.
export type CompatListener = (event: CompatEvent, payload: unknown) => void

export interface CompatEvent {
  sender: string
}

export interface IpcRenderer {
  invoke(channel: string, ...args: unknown[]): Promise<unknown>
  send(channel: string, ...args: unknown[]): void
  on(channel: string, listener: CompatListener): void
  removeListener(channel: string, listener: CompatListener): void
  removeAllListeners(channel: string): void
}

export interface ElectronCompat {
  ipcRenderer: IpcRenderer
  process: { versions: { chrome: string; v8: string; electron: string; node: string } }
}

export interface FileWithPath {
  name?: string
  path?: string
  webkitRelativePath?: string
}

declare global {
  interface Window {
    electron: ElectronCompat
    api: { getPathForFile(file: FileWithPath): string }
    __triggerCompatEvent(channel: string, payload?: unknown): void
  }
}
