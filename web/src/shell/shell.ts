import type { Transport } from './transport'
import { ShellCommand, type ShellCommandName } from './commands'
import type { DroppedFile } from './droppedFiles'

export type EventHandler = (payload: unknown) => void
export type Unlisten = () => void

// Our stand-in for the application shell's page-side API.
export interface Shell {
  readonly label: string
  readonly transport: Transport['kind']
  invokeCommand(command: ShellCommandName, args?: unknown): Promise<unknown>
  // Resolves once the subscription is in place, with the function that ends it.
  listen(event: string, handler: EventHandler): Promise<Unlisten>
  emit(event: string, payload?: unknown): Promise<void>
  emitTo(target: string, event: string, payload?: unknown): Promise<void>
  convertFileSrc(path: string): string
  // Only where the page cannot learn a dropped file's path otherwise (the page server).
  keepDroppedFile?: (file: File) => Promise<string>
  // The absolute path of a file dropped on the page, "" when unknown.
  droppedPath(file: DroppedFile): string
}

export function createShell(transport: Transport, label: string): Shell {
  const handlers = new Map<string, Set<EventHandler>>()
  let connected = false

  const deliver = (event: string, payload: unknown) => {
    const set = handlers.get(event)
    if (!set) return
    for (const handler of [...set]) {
      try {
        handler(payload)
      } catch (error) {
        console.error(`[shell] listener of "${event}" failed:`, error)
      }
    }
  }

  return {
    label,
    transport: transport.kind,
    invokeCommand(command, args = {}) {
      return transport.invoke(command, args)
    },
    async listen(event, handler) {
      if (typeof event !== 'string' || event === '') throw 'event name must be a non-empty text'
      if (!connected) {
        connected = true
        transport.connectEvents(deliver)
      }
      // One wrapper per call, so the same function listened twice is called twice.
      const wrapper: EventHandler = (payload) => handler(payload)
      let set = handlers.get(event)
      if (!set) handlers.set(event, (set = new Set()))
      set.add(wrapper)
      return () => {
        const current = handlers.get(event)
        if (!current) return
        current.delete(wrapper)
        if (current.size === 0) handlers.delete(event)
      }
    },
    async emit(event, payload = null) {
      await transport.invoke(ShellCommand.emit, { event, payload })
    },
    async emitTo(target, event, payload = null) {
      await transport.invoke(ShellCommand.emitTo, { target, event, payload })
    },
    convertFileSrc(path) {
      return transport.fileUrl(path)
    },
    keepDroppedFile: transport.keepDroppedFile ? (file) => transport.keepDroppedFile!(file) : undefined,
    droppedPath(file) {
      return transport.droppedPath?.(file) ?? ''
    },
  }
}
