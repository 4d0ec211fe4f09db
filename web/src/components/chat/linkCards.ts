// Link cards under texts that are a pure link, filled one message at a time; a newer refresh
// stops an older one.
import { extractFirstUrl, isPureLink, type LinkMeta } from '@/utils/links'
import type { ChatMessage } from './chatMessage'

export interface LinkCardSource {
  cached(url: string): LinkMeta | undefined
  fetch(url: string): Promise<LinkMeta>
  // Lets the page draw between two messages.
  yieldToPage(): Promise<void>
}

export class LinkCards {
  readonly cards = new Map<string, LinkMeta>()
  private generation = 0

  constructor(
    private source: LinkCardSource,
    private changed: () => void,
  ) {}

  clear(): void {
    this.generation += 1
    this.cards.clear()
    this.changed()
  }

  async refresh(messages: readonly ChatMessage[]): Promise<void> {
    const generation = ++this.generation
    for (const message of messages) {
      if (message.type !== 'text' || this.cards.has(message.id) || !isPureLink(message.content)) continue
      const url = extractFirstUrl(message.content)
      if (!url) continue
      const meta = this.source.cached(url) ?? (await this.source.fetch(url))
      if (generation !== this.generation) return
      this.cards.set(message.id, meta)
      this.changed()
      await this.source.yieldToPage()
      if (generation !== this.generation) return
    }
  }
}
