import type { EventSink, Transport } from '@/shell/transport'
import type { DroppedFile } from '@/shell/droppedFiles'

// A transport that records every command and answers from a script the test sets.
export class RecordingTransport implements Transport {
  readonly kind = 'http' as const
  calls: Array<{ command: string; args: any }> = []
  private sink: EventSink | undefined
  answer: (command: string, args: any) => unknown = () => null
  droppedPath?: (file: DroppedFile) => string

  invoke(command: string, args: unknown): Promise<unknown> {
    this.calls.push({ command, args })
    try {
      return Promise.resolve(this.answer(command, args))
    } catch (error) {
      return Promise.reject(error)
    }
  }
  connectEvents(sink: EventSink): void {
    this.sink = sink
  }
  fileUrl(path: string): string {
    return `/shell/file?path=${encodeURIComponent(path)}`
  }
  emitFromNative(event: string, payload: unknown): void {
    this.sink?.(event, payload)
  }
  channels(command: string): string[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args.channel)
  }
}
