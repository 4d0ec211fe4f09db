import { describe, expect, it } from 'vitest'
import { fileKind } from './fileKind'
import { hostName, isImageFile, isVideoFile } from './file'

describe('fileKind', () => {
  it.each([
    ['', 'report.PDF', 'pdf'],
    ['text/plain', 'notes', 'plain-text'],
    ['text/plain', 'notes.txt', 'text'],
    ['', 'thing.xyz', 'file'],
    ['text/uri-list', '', 'link'],
    ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', '', 'word'],
    ['application/vnd.oasis.opendocument.spreadsheet', '', 'word'],
    ['application/vnd.ms-excel', '', 'excel'],
    ['application/vnd.ms-powerpoint', '', 'ppt'],
    ['text/markdown', '', 'md'],
    ['application/x-7z-compressed', '', 'archive'],
    ['application/json', '', 'json'],
    ['text/html', '', 'code'],
    ['application/vnd.android.package-archive', '', 'apk'],
    ['text', 'a.log', 'text'],
    ['plain-text', 'a', 'plain-text'],
    ['image/png', 'x.unknown', 'image'],
    ['', 'image', 'image'],
    ['', 'Makefile', 'file'],
    ['', 'json', 'json'],
    ['', 'setup.MSI', 'exe'],
    ['', 'main.vue', 'code'],
    ['', '', 'file'],
  ])('mime %s name %s -> %s', (mime, name, kind) => {
    expect(fileKind(mime, name)).toBe(kind)
  })
})

describe('file module', () => {
  it.each([
    ['image/svg+xml', '', false],
    ['image/png', '', true],
    ['', 'photo.HEIC', true],
    ['png', '', true],
    ['PNG', '', true],
    ['image', '', true],
    ['', ' image ', true],
    ['application/octet-stream', 'a.webp', true],
    ['', 'a.svg', false],
  ])('isImageFile(%s, %s) = %s', (type, name, expected) => {
    expect(isImageFile(type, name)).toBe(expected)
  })

  it.each([
    ['video/mp4', '', true],
    ['m4v', '', true],
    ['', 'clip.3GP', true],
    ['audio/mp4', 'a.mp3', false],
  ])('isVideoFile(%s, %s) = %s', (type, name, expected) => {
    expect(isVideoFile(type, name)).toBe(expected)
  })

  it('hostName falls back to the text itself', () => {
    expect(hostName('https://a.example.com:8080/x')).toBe('a.example.com')
    expect(hostName('not a url')).toBe('not a url')
  })
})
