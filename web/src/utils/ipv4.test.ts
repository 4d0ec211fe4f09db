import { describe, expect, it } from 'vitest'
import { isStrictIPv4 } from './ipv4'

describe('strict IPv4 address', () => {
  it.each([
    ['192.168.1.100', true],
    ['0.0.0.0', true],
    ['255.255.255.255', true],
    ['10.0.0.1', true],
    ['192.168.01.5', false], // leading zero
    ['256.1.1.1', false],
    ['1.2.3', false],
    ['1.2.3.4.5', false],
    ['1.2.3.', false],
    ['.1.2.3', false],
    ['1..2.3', false],
    ['+1.2.3.4', false],
    ['-1.2.3.4', false],
    [' 1.2.3.4', false], // callers trim first; the check itself takes no spaces
    ['1.2.3.4 ', false],
    ['1.2.3.1000', false],
    ['0x1.2.3.4', false],
    ['1e2.1.1.1', false],
    ['１.2.3.4', false], // full-width digit
    ['١.2.3.4', false], // Arabic-Indic digit
    ['a.b.c.d', false],
    ['', false],
  ])('%j -> %s', (text, valid) => {
    expect(isStrictIPv4(text)).toBe(valid)
  })
})
