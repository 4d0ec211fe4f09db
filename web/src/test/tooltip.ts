import { expect, vi } from 'vitest'

interface Pointable {
  trigger(event: string): Promise<unknown>
}

// The text of the page's tooltip a user sees after pointing at an element; the pointer then
// leaves and the tooltip is gone again, so the next call reads a fresh one.
export async function tooltipOf(element: Pointable): Promise<string | null> {
  await element.trigger('mouseenter')
  const tip = await vi.waitFor(() => {
    const shown = [...document.querySelectorAll<HTMLElement>('.app-tooltip-popper')].find((popper) => popper.style.display !== 'none')
    if (!shown) throw new Error('no tooltip yet')
    return shown
  })
  const text = tip.textContent
  await element.trigger('mouseleave')
  await vi.waitFor(() => expect(tip.style.display).toBe('none'))
  return text
}
