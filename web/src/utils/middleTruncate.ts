// The result of truncating a file name in the middle to fit `width` as `measure` reports it.
export function middleTruncate(text: string, width: number, measure: (text: string) => number): string {
  if (!text || width <= 0 || measure(text) <= width) return text
  const dot = text.lastIndexOf('.')
  const keepsExtension = dot > 0 && text.length - dot <= 10
  const extension = keepsExtension ? text.slice(dot) : ''
  const stem = keepsExtension ? text.slice(0, dot) : text
  const room = width - measure('…') - measure(extension)
  if (room < 8) return `…${extension}`
  const longest = (fits: (count: number) => boolean, max: number) => {
    let low = 0
    let high = max
    while (low < high) {
      const middle = Math.ceil((low + high) / 2)
      if (fits(middle)) low = middle
      else high = middle - 1
    }
    return low
  }
  const headCount = longest((count) => measure(stem.slice(0, count)) <= room / 2, stem.length)
  const head = stem.slice(0, headCount)
  const rest = room - measure(head)
  const tailCount = longest((count) => measure(stem.slice(stem.length - count)) <= rest, stem.length - headCount)
  const tail = tailCount > 0 ? stem.slice(stem.length - tailCount) : ''
  return `${head}…${tail}${extension}`
}

let canvas: CanvasRenderingContext2D | null | undefined

// One measuring canvas for the page, as a list shows many cut names: each use sets its font first.
export function measuringContext(): CanvasRenderingContext2D | null {
  if (canvas === undefined) canvas = document.createElement('canvas').getContext('2d')
  return canvas
}
