import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { plainFontNames } from '../../scripts/shippedFonts'
import { elementPalette } from '@/stores/theme'

// Vitest runs from the web folder.
const require = createRequire(resolve('package.json'))
const themeCss = readFileSync(resolve('src/styles/theme.css'), 'utf8')
const shippedStyleSheets = [
  '@fontsource-variable/space-grotesk/wght.css',
  '@fontsource-variable/noto-sans-sc/wght.css',
  '@fontsource-variable/material-symbols-outlined/full.css',
]

// A style sheet as the build hands it on.
function built(path: string): string {
  const transform = plainFontNames().transform as (code: string, id: string) => { code: string } | null
  const code = readFileSync(path, 'utf8')
  return transform(code, path)?.code ?? code
}

const declaredFamilies = new Set(
  shippedStyleSheets.flatMap((sheet) => [...built(require.resolve(sheet)).matchAll(/font-family: '([^']+)'/g)].map((match) => match[1])),
)

// The named families of a font-family value, without the generic ones.
function namedFamilies(value: string): string[] {
  return value
    .split(',')
    .map((family) => family.trim().replace(/^'(.*)'$/, '$1'))
    .filter((family) => !['system-ui', 'sans-serif'].includes(family))
}

describe('shipped fonts', () => {
  it('declares every family the pages and the Element Plus theme ask for', () => {
    const bodyStack = /--font-sans: ([^;]+);/.exec(themeCss)?.[1] ?? ''
    const iconFamily = /\.material-symbols-outlined \{\s*font-family: ([^;]+);/.exec(themeCss)?.[1] ?? ''
    const asked = [bodyStack, elementPalette('light')['--el-font-family'] ?? '', iconFamily].flatMap(namedFamilies)
    expect(asked).toEqual(['Space Grotesk', 'Noto Sans SC', 'Space Grotesk', 'Noto Sans SC', 'Material Symbols Outlined'])
    for (const family of asked) expect(declaredFamilies).toContain(family)
  })

  it('leaves every other style sheet as it is', () => {
    const transform = plainFontNames().transform as (code: string, id: string) => unknown
    expect(transform("@font-face { font-family: 'Other Variable'; }", '/web/src/styles/theme.css')).toBeNull()
  })
})
