// Where the radar puts its devices: slots on a circle around the centre, the first at the top,
// then clockwise; fewer than four devices keep the spacing of four.

// A drag becomes a reordering once the pointer has moved this far; less is a click.
export const dragThresholdPx = 5

export function slotCount(devices: number): number {
  return Math.max(devices, 4)
}

export function slotAngle(index: number, devices: number): number {
  return -Math.PI / 2 + (index * 2 * Math.PI) / slotCount(devices)
}

// The slot's centre in percent of the container's width (left) and height (top).
export function slotPosition(index: number, devices: number): { left: number; top: number } {
  const angle = slotAngle(index, devices)
  return { left: 50 + 41 * Math.cos(angle), top: 50 + 41 * Math.sin(angle) }
}

// In the lower part of the circle the name sits above the card.
export function labelAbove(index: number, devices: number): boolean {
  return Math.sin(slotAngle(index, devices)) > 0.3
}

// Card and icon sizes in pixels, smaller as the circle fills; wider windows get the larger step.
export function cardSize(devices: number, wide: boolean): { card: number; icon: number } {
  const steps: ReadonlyArray<[above: number, card: [number, number], icon: [number, number]]> = [
    [12, [42, 46], [18, 20]],
    [8, [46, 52], [20, 22]],
    [6, [52, 60], [22, 26]],
  ]
  const pick = wide ? 1 : 0
  for (const [above, card, icon] of steps) if (devices > above) return { card: card[pick], icon: icon[pick] }
  return { card: wide ? 72 : 60, icon: wide ? 30 : 26 }
}

// The index a dragged device takes when the pointer is at (dx, dy) from the centre: it moves one
// slot on once the pointer is more than 0.6 of a slot past its current one.
export function draggedIndex(dx: number, dy: number, current: number, devices: number): number {
  const slots = slotCount(devices)
  const turn = 2 * Math.PI
  const angle = (((Math.atan2(dy, dx) + Math.PI / 2) % turn) + turn) % turn
  const slot = angle / (turn / slots)
  let d = slot - current
  d = ((((d + slots / 2) % slots) + slots) % slots) - slots / 2
  let next = current
  if (d > 0.6) next = (current + Math.floor(d + 0.4)) % devices
  else if (d < -0.6) next = (((current + Math.ceil(d - 0.4)) % devices) + devices) % devices
  return Math.min(next, devices - 1)
}

// The working order with the device at `from` moved to `to`.
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const copy = [...list]
  const [item] = copy.splice(from, 1)
  if (item !== undefined) copy.splice(to, 0, item)
  return copy
}
