import { describe, expect, it } from 'vitest'
import { installFakeBridge } from '@/test/fakeBridge'
import { openSafeLink, safeLinkHref } from './links'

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

describe('openSafeLink', () => {
  it('hands only safe links to the default browser', () => {
    const { sent } = installFakeBridge()
    expect(openSafeLink('javascript:alert(1)')).toBe(false)
    expect(openSafeLink('file:///etc/passwd')).toBe(false)
    expect(openSafeLink('www.example.com')).toBe(true)
    expect(sent).toEqual([['open-external', ['https://www.example.com/']]])
  })
})
