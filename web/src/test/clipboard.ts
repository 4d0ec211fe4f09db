import { onTestFinished } from 'vitest'

// Replaces the page's clipboard for one test: it records what is written, or refuses every write.
export function stubClipboard(refuse = false): string[] {
  const written: string[] = []
  const original = Object.getOwnPropertyDescriptor(navigator, 'clipboard')
  const writeText = (text: string) => (refuse ? Promise.reject(new Error('denied')) : Promise.resolve(void written.push(text)))
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
  onTestFinished(() => {
    if (original) Object.defineProperty(navigator, 'clipboard', original)
    else delete (navigator as { clipboard?: unknown }).clipboard
  })
  return written
}
