// A transport carries the page's shell commands to the native side and its events back.
import type { DroppedFile } from './droppedFiles'

export type EventSink = (event: string, payload: unknown) => void

export interface Transport {
  readonly kind: 'message' | 'http'
  // Runs a shell command; resolves with its value, rejects with the error text.
  invoke(command: string, args: unknown): Promise<unknown>
  // Starts the delivery of every event emitted to this window; called once, on the first listen.
  connectEvents(sink: EventSink): void
  // The URL under which this page can load a local file.
  fileUrl(path: string): string
  // Keeps a dropped file's bytes where the program can read them and answers their path; only
  // where the page cannot learn a dropped file's path otherwise.
  keepDroppedFile?(file: File): Promise<string>
  // The absolute path of a file dropped on the page, "" when the transport cannot tell.
  droppedPath?(file: DroppedFile): string
}
