// Which file messages point at a file that is gone. Each path is asked about once while the panel
// shows the same device, not again for every redraw.
import { isImageFile } from '@/utils/file'
import type { ChatMessage } from './chatMessage'

export function fileKey(message: Pick<ChatMessage, 'filePath' | 'id'>): string {
  return message.filePath || message.id
}

function needsCheck(message: ChatMessage): boolean {
  if (message.type !== 'file' || !message.filePath) return false
  if (isImageFile(message.mimeType, message.content)) return false
  return message.transferStatus === undefined || message.transferStatus === 'completed'
}

export class MissingFiles {
  readonly missing = new Set<string>()
  private asked = new Map<string, Promise<void>>()
  private generation = 0

  constructor(
    private stat: (path: string) => Promise<unknown>,
    private changed: () => void,
  ) {}

  has(message: Pick<ChatMessage, 'filePath' | 'id'>): boolean {
    return this.missing.has(fileKey(message))
  }

  clear(): void {
    this.generation += 1
    this.asked.clear()
    this.missing.clear()
    this.changed()
  }

  // Marks a path missing after an action found it gone.
  markMissing(message: Pick<ChatMessage, 'filePath' | 'id'>): void {
    this.missing.add(fileKey(message))
    this.changed()
  }

  refresh(messages: readonly ChatMessage[]): Promise<void> {
    const checks: Promise<void>[] = []
    for (const message of messages) {
      if (!needsCheck(message)) continue
      const path = message.filePath as string
      const known = this.asked.get(path)
      if (known) {
        checks.push(known)
        continue
      }
      const generation = this.generation
      const check = this.stat(path).then(
        (answer) => this.settle(generation, path, Boolean(answer)),
        () => this.settle(generation, path, false),
      )
      this.asked.set(path, check)
      checks.push(check)
    }
    return Promise.all(checks).then(() => undefined)
  }

  private settle(generation: number, path: string, present: boolean): void {
    if (generation !== this.generation) return
    const had = this.missing.has(path)
    if (present) this.missing.delete(path)
    else this.missing.add(path)
    if (had === present) this.changed()
  }
}
