import { describe, expect, it } from 'vitest'
import { cardSize, draggedIndex, labelAbove, moveItem, slotPosition } from './geometry'

const rounded = ({ left, top }: { left: number; top: number }) => [Math.round(left), Math.round(top)]

describe('radar placement', () => {
  it('puts two devices at the top and the right, as slots of four', () => {
    expect(rounded(slotPosition(0, 2))).toEqual([50, 9])
    expect(rounded(slotPosition(1, 2))).toEqual([91, 50])
  })

  it('spreads eight devices evenly and labels the lower ones above their card', () => {
    expect(rounded(slotPosition(4, 8))).toEqual([50, 91])
    expect([0, 1, 2, 3, 4, 5, 6, 7].map((index) => labelAbove(index, 8))).toEqual([
      false, false, false, true, true, true, false, false,
    ])
  })

  it.each([
    [1, false, 60, 26],
    [6, true, 72, 30],
    [7, false, 52, 22],
    [9, true, 52, 22],
    [13, false, 42, 18],
    [13, true, 46, 20],
  ])('with %i devices (wide %s) cards are %i px, icons %i px', (devices, wide, card, icon) => {
    expect(cardSize(devices, wide)).toEqual({ card, icon })
  })
})

describe('reordering drag', () => {
  // The pointer at an angle measured clockwise from the top, a slot being 90 degrees with four.
  const at = (degrees: number): [number, number] => {
    const radians = (degrees * Math.PI) / 180 - Math.PI / 2
    return [Math.cos(radians) * 100, Math.sin(radians) * 100]
  }

  it.each([
    [0, 0, 0],
    [50, 0, 0],
    [55, 0, 1],
    [100, 0, 1],
    [-55, 0, 3],
    [180, 0, 2],
    [300, 3, 3],
  ])('pointer at %i degrees moves index %i to %i among four', (degrees, current, expected) => {
    expect(draggedIndex(...at(degrees), current, 4)).toBe(expected)
  })

  it('never goes past the last device when there are fewer than four', () => {
    expect(draggedIndex(...at(270), 0, 2)).toBe(1)
  })

  it('moves a device within the working order', () => {
    expect(moveItem(['a', 'b', 'c', 'd'], 0, 1)).toEqual(['b', 'a', 'c', 'd'])
  })
})
