import { describe, expect, it } from 'vitest'
import { middleTruncate } from './middleTruncate'
import { placeMenu } from './contextMenu'
import { durationBadge, videoCardSize } from './videoCard'
import { rotatedBox } from './imageRender'

// Every character 1 px wide, the ellipsis too.
const measure = (text: string) => [...text].length

describe('middleTruncate', () => {
  it('keeps the dot and a short extension, with the ellipsis in the middle', () => {
    const name = `${'a'.repeat(30)}${'b'.repeat(26)}.txt`
    const result = middleTruncate(name, 30, measure)
    expect(result.endsWith('.txt')).toBe(true)
    expect(result).toMatch(/^a+…b+\.txt$/)
    expect(measure(result)).toBeLessThanOrEqual(30)
  })

  it('cuts a name whose extension is too long without keeping it', () => {
    const result = middleTruncate('archive.verylongextension', 12, measure)
    expect(result).toMatch(/^archi…/)
    expect(result.endsWith('.verylongextension')).toBe(false)
  })

  it.each([
    ['short.txt', 100, 'short.txt'],
    ['', 10, ''],
    ['abcdefghijklmnop.mp4', 0, 'abcdefghijklmnop.mp4'],
    // narrower than the ellipsis, the extension and 8 px
    ['abcdefghijklmnop.mp4', 12, '….mp4'],
    ['abcdefghijklmnop.mp4', 14, 'abcd…lmnop.mp4'],
    // a leading dot is no extension
    ['.bashrc-with-a-long-name', 10, '.bas…-name'],
  ])('%s in %s px is %s', (text, width, expected) => {
    expect(middleTruncate(text, width, measure)).toBe(expected)
  })
})

describe('placeMenu', () => {
  it.each([
    [[980, 100, 120, 200, 1000, 800], { x: 1000 - 120 - 8, y: 100 }],
    [[10, 700, 120, 200, 1000, 800], { x: 10, y: 800 - 200 - 8 }],
    [[10, 10, 1200, 900, 1000, 800], { x: 8, y: 8 }],
    [[10, 10, 100, 100, 1000, 800], { x: 10, y: 10 }],
  ])('%j -> %j', (args, expected) => {
    const [x, y, w, h, vw, vh] = args as [number, number, number, number, number, number]
    expect(placeMenu(x, y, w, h, vw, vh)).toEqual(expected)
  })
})

describe('video card size', () => {
  it.each([
    [1920, 1080, 200, 240, { width: 200, height: 113 }],
    [100, 100, 200, 240, { width: 120, height: 100 }],
    [0, 0, 260, 320, { width: 200, height: 150 }],
    [undefined, 720, 260, 320, { width: 200, height: 150 }],
  ])('%sx%s in %sx%s', (w, h, mw, mh, expected) => {
    expect(videoCardSize(w, h, mw, mh)).toEqual(expected)
  })

  it.each([
    [0, '0:00'],
    [59_600, '1:00'],
    [125_000, '2:05'],
  ])('duration badge of %s ms is %s', (ms, text) => {
    expect(durationBadge(ms)).toBe(text)
  })
})

describe('rotated bounding box', () => {
  it.each([
    [400, 200, 0, { width: 400, height: 200 }],
    [400, 200, 90, { width: 200, height: 400 }],
    [400, 200, -90, { width: 200, height: 400 }],
    [100, 100, 45, { width: 141, height: 141 }],
  ])('%sx%s at %s°', (w, h, degrees, box) => {
    expect(rotatedBox(w, h, degrees)).toEqual(box)
  })
})
