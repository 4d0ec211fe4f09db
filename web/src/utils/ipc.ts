import type { IpcRenderer } from '@/bridge/types'
import { pageBridge } from '@/bridge/pageBridge'

// The page bridge, or none on a page without it.
export function ipc(): IpcRenderer | undefined {
  return typeof window !== 'undefined' ? window.electron?.ipcRenderer : undefined
}

export function invoke(channel: string, ...args: unknown[]): Promise<unknown> {
  return pageBridge().invoke(channel, ...args)
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message
  }
  return error === undefined || error === null ? '' : String(error)
}
