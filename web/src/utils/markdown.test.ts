// DOMPurify needs a DOM that reports attributes as browsers do; happy-dom does not.
// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { cleanHtml, linkFromClick, looksLikeMarkdown, renderMarkdown } from './markdown'

function parse(html: string): HTMLElement {
  const box = document.createElement('div')
  box.innerHTML = html
  return box
}

// Everything in a cleaned fragment must be inert: no script, no event attribute, every link an
// absolute http(s)/mailto address opening in a new window without an opener.
function expectInert(html: string) {
  const box = parse(html)
  expect(box.querySelectorAll('script, iframe, object, embed, style')).toHaveLength(0)
  for (const element of box.querySelectorAll('*')) {
    for (const attribute of element.getAttributeNames()) expect(attribute.startsWith('on')).toBe(false)
    const target = element.getAttribute('target')
    const rel = element.getAttribute('rel')
    if (element.tagName === 'A' && element.getAttribute('href')?.startsWith('#')) {
      expect(element.getAttribute('href')).toMatch(/^#[\w:.-]+$/)
      expect(target).toBeNull()
      expect(rel).toBeNull()
    } else if (element.tagName === 'A' && element.hasAttribute('href')) {
      expect(element.getAttribute('href')).toMatch(/^(https?:\/\/|mailto:)/)
      expect(target).toBe('_blank')
      expect(rel).toBe('noopener noreferrer')
    } else {
      expect(target).toBeNull()
      expect(rel).toBeNull()
    }
  }
}

describe('cleanHtml', () => {
  it.each([
    '<script>alert(1)</script><p>x</p>',
    '<img src=x onerror="alert(1)"><a href="https://a.b" onclick="alert(1)">a</a>',
    '<a href="javascript:alert(1)">j</a><a href="JAVASCRIPT:alert(1)">J</a><a href="  javascript:alert(1)">s</a>',
    '<a href="data:text/html;base64,PHNjcmlwdD4=">d</a>',
    '<a href="https://a.b" target="_self" rel="opener">t</a><div target="_top" rel="x">d</div>',
    '<a href="/relative">r</a><a href="file:///etc/passwd">f</a>',
    '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>',
    '<iframe src="https://a.b"></iframe><form action="javascript:alert(1)"><button>b</button></form>',
    '<p style="x" onmouseover="alert(1)">p</p>',
    '<a href="#x" target="_top" rel="opener">f</a><a href="#a b">s</a><a href="#javascript:alert(1)">j</a>',
  ])('%s', (html) => {
    expectInert(cleanHtml(html))
  })

  it('keeps a safe link and puts the page\'s own target and rel on it', () => {
    const a = parse(cleanHtml('<a href="https://example.com/x">x</a>')).querySelector('a')!
    expect(a.getAttribute('href')).toBe('https://example.com/x')
    expect(a.getAttribute('target')).toBe('_blank')
    expect(a.getAttribute('rel')).toBe('noopener noreferrer')
  })
})

describe('renderMarkdown', () => {
  it('gives nothing for blank text', () => {
    expect(renderMarkdown('   \n')).toBe('')
  })

  it('renders raw HTML as text and links only absolute addresses', () => {
    const html = renderMarkdown(
      [
        '<script>alert(1)</script> <img src=x onerror=alert(1)>',
        '[click](javascript:alert(1)) [data](data:text/html,x) [rel](/etc/passwd) [ok](https://example.com)',
        'bare https://example.org and www.example.net and mail [me](mailto:me@example.com)',
      ].join('\n\n'),
    )
    expectInert(html)
    const box = parse(html)
    expect(box.querySelector('script')).toBeNull()
    expect(box.textContent).toContain('<script>alert(1)</script>')
    expect([...box.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'))).toEqual([
      'https://example.com/',
      'https://example.org/',
      'http://www.example.net/',
      'mailto:me@example.com',
    ])
    expect(box.textContent).toContain('click')
  })

  it('uses the named extensions', () => {
    const box = parse(renderMarkdown('==m== H~2~O x^2^\n\n- [x] done\n- [ ] todo\n\nTerm\n: Definition\n\nNote[^1]\n\n[^1]: Foot'))
    expect(box.querySelector('mark')?.textContent).toBe('m')
    expect(box.querySelector('sub')?.textContent).toBe('2')
    expect(box.querySelector('sup')?.textContent).toBe('2')
    expect(box.querySelectorAll('input[type="checkbox"]')).toHaveLength(2)
    expect(box.querySelector('label')).not.toBeNull()
    expect(box.querySelector('dl dt')?.textContent).toBe('Term')
    expect(box.querySelector('.footnotes')).not.toBeNull()
    expectInert(box.innerHTML)
  })

  it('keeps footnote links to their places in the same document', () => {
    const box = parse(renderMarkdown('Note[^1] and [back](#top) but not [x](#a"b)\n\n[^1]: Foot'))
    const reference = box.querySelector('sup a')
    expect(reference?.getAttribute('href')).toBe('#fn1')
    expect(box.querySelector('#fn1')).not.toBeNull()
    const backReference = box.querySelector('.footnote-backref')
    expect(backReference?.getAttribute('href')).toBe('#fnref1')
    expect(box.querySelector('#fnref1')).not.toBeNull()
    expect(box.querySelector('a[href="#top"]')?.textContent).toBe('back')
    expect(box.querySelectorAll('a[href]')).toHaveLength(3)
    expectInert(box.innerHTML)
  })
})

describe('looksLikeMarkdown', () => {
  it.each([
    ['a', false],
    ['plain words only', false],
    ['- item', true],
    ['# Title', true],
    ['> quote', true],
    ['1. first', true],
    ['```\ncode\n```', true],
    ['some **bold** text', true],
    ['`code`', true],
    ['![img](x.png)', true],
    ['[a](b)', true],
    ['| a | b |', true],
    ['==mark==', true],
    ['H~2~O', true],
    ['note^[inline]', true],
    ['[^1]: a footnote', true],
    ['2^10^', true],
    ['#hashtag', false],
  ])('%j: %s', (text, expected) => {
    expect(looksLikeMarkdown(text)).toBe(expected)
  })
})

describe('linkFromClick', () => {
  it.each([
    ['<a href="https://a.b/x"><span id="t">x</span></a>', 'https://a.b/x'],
    ['<a href="#fn1"><span id="t">x</span></a>', undefined],
    ['<a href="javascript:alert(1)"><span id="t">x</span></a>', undefined],
    ['<p><span id="t">x</span></p>', undefined],
  ])('%s', (html, expected) => {
    const box = parse(html)
    document.body.appendChild(box)
    const event = new MouseEvent('click', { bubbles: true })
    Object.defineProperty(event, 'target', { value: box.querySelector('#t') })
    expect(linkFromClick(event)).toBe(expected)
    box.remove()
  })
})
