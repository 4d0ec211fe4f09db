import { describe, expect, it } from 'vitest'
import { mimeTypeFromName } from './mime'
import { isF2fItem, isImageItem, isLinkText, itemKind } from './items'
import { containsLink, extractFirstUrl, isPureLink } from './links'

describe('mimeTypeFromName', () => {
  it.each([
    ['photo.JPG', 'image/jpeg'],
    ['image', 'image/png'],
    [' Image ', 'image/png'],
    ['a.tiff', 'image/tiff'],
    ['a.svg', 'image/svg+xml'],
    ['clip.mov', 'video/quicktime'],
    ['song.m4a', 'audio/mp4'],
    ['notes.markdown', 'text/markdown'],
    ['x.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
    ['a.tar.gz', 'application/gzip'],
    ['app.ipa', 'application/octet-stream'],
    ['thing.xyz', 'application/octet-stream'],
    ['noextension', 'application/octet-stream'],
  ])('%s is %s', (name, type) => {
    expect(mimeTypeFromName(name)).toBe(type)
  })
})

describe('item kinds', () => {
  it.each([
    [{ type: 'text', content: ' HTTPS://a.b/c' }, 'link'],
    [{ type: 'text', content: 'www.example.com', name: 'x' }, 'text'],
    [{ type: 'text', content: '', name: 'http://a.b' }, 'link'],
    [{ type: 'text', content: 'hello' }, 'text'],
    [{ type: 'file', mimeType: 'image/png', name: 'a.bin' }, 'image'],
    [{ type: 'file', name: 'a.HEIC' }, 'image'],
    [{ type: 'file', name: 'image' }, 'image'],
    [{ type: 'file', name: 'a.pdf' }, 'file'],
  ])('%j is %s', (item, kind) => {
    expect(itemKind(item)).toBe(kind)
  })

  it('only http and https make a link text; www. still contains one', () => {
    expect(isLinkText('www.example.com')).toBe(false)
    expect(containsLink('see www.example.com')).toBe(true)
    expect(isImageItem('', 'a.txt')).toBe(false)
  })

  it.each([
    [{ isF2f: true, id: 'x' }, true],
    [{ id: 'f2f-send-1' }, true],
    [{ transferId: 'f2f_2' }, true],
    ['f2f-send-text-3', true],
    ['transfer_1', false],
    [{ id: 'msg-1' }, false],
    [null, false],
  ])('isF2fItem(%j) = %s', (value, expected) => {
    expect(isF2fItem(value)).toBe(expected)
  })
})

describe('links', () => {
  it.each([
    ['https://a.b/c', true, 'https://a.b/c'],
    ['  www.a.b  ', true, 'https://www.a.b'],
    ['go to http://a.b/x?y=1 now', false, 'http://a.b/x?y=1'],
    ['<http://a.b>', false, 'http://a.b'],
    ['no link here', false, undefined],
    ['ftp://a.b', false, undefined],
  ])('%s: pure %s, first %s', (text, pure, first) => {
    expect(isPureLink(text)).toBe(pure)
    expect(extractFirstUrl(text)).toBe(first)
  })
})
