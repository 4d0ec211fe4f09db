// Checks that every literal passed to t(), tHtml() or $t() under src/ is a key of the
// translation table. Exits 1 listing the unknown ones.
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { runInNewContext } from 'node:vm'
import { transformSync } from 'esbuild'

const root = new URL('..', import.meta.url).pathname
const src = join(root, 'src')

function loadKeys() {
  const source = readFileSync(join(src, 'i18n/keys.ts'), 'utf8')
  const { code } = transformSync(source, { loader: 'ts', format: 'cjs' })
  const module = { exports: {} }
  runInNewContext(code, { module, exports: module.exports })
  return new Set(module.exports.translationKeys)
}

function* sourceFiles(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) yield* sourceFiles(path)
    else if (/\.(ts|vue)$/.test(name) && !/\.test\.ts$/.test(name) && !path.includes('/i18n/')) yield path
  }
}

// A call of t/tHtml/$t whose first argument is a plain string literal.
const call = /(?<![\w$.])(?:\$t|t|tHtml)\(\s*('(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"|`(?:\\.|[^`\\$])*`)\s*[,)]/g

export function literalsIn(text) {
  return [...text.matchAll(call)].map((match) => runInNewContext(match[1]))
}

const keys = loadKeys()
if (keys.size === 0) {
  console.error('check:keys: the translation table has no keys')
  process.exit(1)
}
const unknown = []
for (const file of sourceFiles(src)) {
  for (const literal of literalsIn(readFileSync(file, 'utf8'))) {
    if (!keys.has(literal)) unknown.push(`${relative(root, file)}: ${JSON.stringify(literal)}`)
  }
}
if (unknown.length) {
  console.error(`check:keys: ${unknown.length} text(s) are not keys of the translation table:`)
  for (const line of unknown) console.error(`  ${line}`)
  process.exit(1)
}
console.log(`check:keys: every translated literal is one of the ${keys.size} keys`)
