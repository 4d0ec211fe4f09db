import { describe, expect, it } from 'vitest'
import { pasteStaysInPage } from './pasteTarget'

describe('clipboard send from the dashboard', () => {
  it.each([
    ['<textarea></textarea>', 'textarea', true],
    ['<input>', 'input', true],
    ['<div contenteditable="true"><span>x</span></div>', 'span', true],
    ['<div><button>b</button></div>', 'button', false],
  ])('%s keeps its paste: %s', (html, selector, stays) => {
    document.body.innerHTML = html
    expect(pasteStaysInPage(document.querySelector(selector))).toBe(stays)
  })
})
