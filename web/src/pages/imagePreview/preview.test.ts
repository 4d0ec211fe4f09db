import { describe, expect, it } from 'vitest'
import {
  copyArgs,
  favoritePrefill,
  pathFromUrl,
  playerTime,
  readItem,
  readPreviewStart,
  rotateLeft,
  saveAsArgs,
  stepIndex,
  videoSource,
  wheelZoom,
  zoomIn,
  zoomOut,
  type PreviewItem,
} from './preview'

const image: PreviewItem = { url: 'ombrelin-file://localhost/%2Ftmp%2Fa.png', name: 'a.png', type: 'image', filePath: '/tmp/a.png' }
const video: PreviewItem = { url: '/shell/file?path=%2Ftmp%2Fv.mp4', name: 'v.mp4', type: 'video', filePath: '/tmp/v.mp4' }

describe('items of the start data', () => {
  it.each([
    ['ombrelin-file://localhost/%2Fhome%2Fme%2Fa%20b%231.png', '/home/me/a b#1.png'],
    ['ombrelin-file://localhost/home/me/x.png', '/home/me/x.png'],
    ['local-file:///srv/%E4%B8%AD.png', '/srv/中.png'],
    ['/shell/file?path=%2Ftmp%2Fa%26b.mp4', '/tmp/a&b.mp4'],
    ['http://127.0.0.1:41234/shell/file?path=%2Ftmp%2Fc.png', '/tmp/c.png'],
    ['https://example.org/a.png', undefined],
    ['data:image/png;base64,AAAA', undefined],
    ['ombrelin-file://localhost/%E0%A4%A', undefined],
  ])('%s gives the path %s', (url, path) => {
    expect(pathFromUrl(url)).toBe(path)
  })

  it.each([
    [{ url: 'x/clip.MOV?v=1' }, 'video'],
    [{ url: 'x/a.png', mimeType: 'video/webm' }, 'video'],
    [{ url: 'x/sound.ogg' }, 'video'],
    [{ url: 'x/a.jpeg' }, 'image'],
    [{ url: 'x/a.mp4', type: 'image' }, 'image'],
  ])('%j is a %s', (raw, type) => {
    expect(readItem(raw)?.type).toBe(type)
  })

  it('takes the list and the index, dropping what is not an item', () => {
    expect(readPreviewStart({ images: [{ url: 'a.png' }, 5, { name: 'no url' }, { url: 'b.png' }], initialIndex: 1 })).toEqual({
      items: [
        { url: 'a.png', name: '', type: 'image' },
        { url: 'b.png', name: '', type: 'image' },
      ],
      index: 1,
    })
    expect(readPreviewStart({ images: [], initialIndex: 0 })).toEqual({ items: [], index: 0 })
    expect(readPreviewStart({ images: [{ url: 'a.png' }], initialIndex: 9 })?.index).toBe(0)
  })

  it.each([[null], ['text'], [{ initialIndex: 0 }], [{ images: 'a' }], [{ type: 'init-chat-popup', images: [] }]])(
    '%j is not start data',
    (data) => {
      expect(readPreviewStart(data)).toBeNull()
    },
  )
})

describe('navigation, zoom and rotation', () => {
  it('zooming in from 1 eleven times stops at 10; out stops at 0.05', () => {
    let scale = 1
    for (let i = 0; i < 11; i++) scale = zoomIn(scale)
    expect(scale).toBe(10)
    for (let i = 0; i < 40; i++) scale = zoomOut(scale)
    expect(scale).toBe(0.05)
  })

  it('the wheel multiplies by 1.1 up and 0.9 down, never below 0.05 nor above 10', () => {
    expect(wheelZoom(1, -1)).toBeCloseTo(1.1)
    expect(wheelZoom(1, 3)).toBeCloseTo(0.9)
    let scale = 1
    for (let i = 0; i < 100; i++) scale = wheelZoom(scale, 1)
    expect(scale).toBe(0.05)
    for (let i = 0; i < 100; i++) scale = wheelZoom(scale, -1)
    expect(scale).toBe(10)
  })

  it('rotates counter-clockwise by 90 degrees', () => {
    expect(rotateLeft(rotateLeft(0))).toBe(-180)
  })

  it.each([
    [0, -1, 3, undefined],
    [0, 1, 3, 1],
    [2, 1, 3, undefined],
    [0, 1, 1, undefined],
    [0, -1, 1, undefined],
  ])('from %i by %i in a list of %i lands on %s', (index, step, length, expected) => {
    expect(stepIndex(index, step, length)).toBe(expected)
  })
})

describe('action choices', () => {
  it.each([
    ['a rendered image goes as its picture', image, 'data:image/png;base64,X', { dataUrl: 'data:image/png;base64,X' }],
    ['an image whose canvas is tainted goes as its file', image, null, { filePath: '/tmp/a.png' }],
    ['an unreadable image without a file copies nothing', { ...image, filePath: undefined }, null, undefined],
    ['a video goes as its file', video, null, { filePath: '/tmp/v.mp4', asFile: true }],
    ['a video without a file copies nothing', { ...video, filePath: undefined }, null, undefined],
  ])('copy: %s', (_name, item, rendered, expected) => {
    expect(copyArgs(item, rendered)).toEqual(expected)
  })

  it('save as: an image with its picture when rendered, a video by its path', () => {
    expect(saveAsArgs(image, 'data:x')).toEqual({ filePath: '/tmp/a.png', dataUrl: 'data:x', fileName: 'a.png' })
    expect(saveAsArgs(image, null)).toEqual({ filePath: '/tmp/a.png', fileName: 'a.png' })
    expect(saveAsArgs(video, 'data:x')).toEqual({ filePath: '/tmp/v.mp4', fileName: 'v.mp4' })
  })

  it('add to favorites: kind and MIME type by item', () => {
    expect(favoritePrefill(video)).toEqual({ type: 'file', content: video.url, filePath: '/tmp/v.mp4', mimeType: 'video/mp4' })
    expect(favoritePrefill({ ...image, mimeType: 'image/png' }).mimeType).toBe('image/png')
    expect(favoritePrefill(image)).toMatchObject({ type: 'image', mimeType: 'image/jpeg' })
  })

  it('the video plays from the media base only when there is one', () => {
    expect(videoSource(video, '', '')).toBe(video.url)
    expect(videoSource(video, 'http://127.0.0.1:9', 't')).toBe('http://127.0.0.1:9/media?token=t&p=%2Ftmp%2Fv.mp4')
  })

  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3600, '60:00'],
    [-1, '0:00'],
    [Number.NaN, '0:00'],
    [Infinity, '0:00'],
  ])('player time %s reads %s', (seconds, text) => {
    expect(playerTime(seconds)).toBe(text)
  })
})
