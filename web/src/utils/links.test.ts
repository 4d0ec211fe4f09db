import { describe, expect, it } from 'vitest'
import { installFakeBridge } from '@/test/fakeBridge'
import { chatTextToHtml, highlightPieces, openSafeLink, safeLinkHref } from './links'

describe('safeLinkHref', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['HTTP://EXAMPLE.com', 'http://example.com/'],
    ['www.example.com', 'https://www.example.com/'],
    ['mailto:me@example.com', 'mailto:me@example.com'],
    ['javascript:alert(1)', undefined],
    ['JaVaScRiPt:alert(1)', undefined],
    [' javascript:alert(1)', undefined],
    ['data:text/html,<script>alert(1)</script>', undefined],
    ['file:///etc/passwd', undefined],
    ['ombrelin-file://localhost/%2Fetc', undefined],
    ['/relative/path', undefined],
    ['#anchor', undefined],
    ['http://', undefined],
    ['https:evil', 'https://evil/'],
    ['', undefined],
  ])('%s -> %s', (candidate, href) => {
    expect(safeLinkHref(candidate)).toBe(href)
  })
})

describe('chatTextToHtml', () => {
  it('escapes everything and links only safe addresses', () => {
    expect(chatTextToHtml('<b>hi</b> & https://a.b/?x=1&y=2 "q"')).toBe(
      '&lt;b&gt;hi&lt;/b&gt; &amp; <a href="https://a.b/?x=1&amp;y=2" target="_blank" rel="noopener noreferrer">https://a.b/?x=1&amp;y=2</a> &quot;q&quot;',
    )
  })

  it('never makes an attribute out of a link text', () => {
    const box = document.createElement('div')
    box.innerHTML = chatTextToHtml('http://a.b/"onmouseover="alert(1)\' x=\'')
    const anchors = box.querySelectorAll('a')
    expect(anchors).toHaveLength(1)
    expect(anchors[0]!.getAttributeNames()).toEqual(['href', 'target', 'rel'])
    expect(box.textContent).toBe('http://a.b/"onmouseover="alert(1)\' x=\'')
  })

  it('cuts the raw text before escaping, so no entity is split', () => {
    expect(chatTextToHtml('ab&cd', 3)).toBe('ab&amp;')
    expect(chatTextToHtml('<<<<', 2)).toBe('&lt;&lt;')
    expect(chatTextToHtml('😀😀x', 2)).toBe('😀😀')
  })

  it('cuts a link in the middle into a shorter link', () => {
    expect(chatTextToHtml('see https://example.com/long', 15)).toBe(
      'see <a href="https://example.com/" target="_blank" rel="noopener noreferrer">https://exa</a>'.replace(
        'https://example.com/',
        'https://exa/',
      ),
    )
  })
})

describe('highlightPieces', () => {
  it.each([
    ['Hello hello', 'hello', [['Hello', true], [' ', false], ['hello', true]]],
    ['a<b>c', '<b>', [['a', false], ['<b>', true], ['c', false]]],
    ['abc', '', [['abc', false]]],
    ['abc', 'x', [['abc', false]]],
    ['aaa', 'aa', [['aa', true], ['a', false]]],
  ] as const)('%s / %s', (text, query, expected) => {
    expect(highlightPieces(text, query).map((piece) => [piece.text, piece.match])).toEqual(expected)
  })
})

describe('openSafeLink', () => {
  it('hands only safe links to the default browser', () => {
    const { sent } = installFakeBridge()
    expect(openSafeLink('javascript:alert(1)')).toBe(false)
    expect(openSafeLink('file:///etc/passwd')).toBe(false)
    expect(openSafeLink('www.example.com')).toBe(true)
    expect(sent).toEqual([['open-external', ['https://www.example.com/']]])
  })
})
