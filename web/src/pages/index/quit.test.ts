import { describe, expect, it } from 'vitest'
import { createQuitConfirmation, isQuitShortcut } from './quit'

describe('quit confirmation', () => {
  it('opens once for two quick requests and sends confirm-quit when confirmed', async () => {
    const sent: string[] = []
    let asked = 0
    let confirm: (value?: unknown) => void = () => {}
    const confirmQuit = createQuitConfirmation(() => {
      asked += 1
      return new Promise((resolve) => (confirm = resolve))
    }, (channel) => sent.push(channel))
    const first = confirmQuit()
    await confirmQuit()
    expect(asked).toBe(1)
    confirm()
    await first
    expect(sent).toEqual(['confirm-quit'])
  })

  it('sends nothing when cancelled, and can be asked again', async () => {
    const sent: string[] = []
    const confirmQuit = createQuitConfirmation(() => Promise.reject('cancel'), (channel) => sent.push(channel))
    await confirmQuit()
    await confirmQuit()
    expect(sent).toEqual([])
  })

  it.each([
    [{ key: 'q', ctrlKey: true }, false, true],
    [{ key: 'Q', ctrlKey: true }, false, true],
    [{ key: 'q', metaKey: true }, true, true],
    [{ key: 'q', ctrlKey: true }, true, false],
    [{ key: 'w', ctrlKey: true }, false, false],
  ])('%o on macOS %s quits: %s', (init, macOS, quits) => {
    expect(isQuitShortcut(new KeyboardEvent('keydown', init), macOS)).toBe(quits)
  })
})
