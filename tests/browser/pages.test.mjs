// Opens every page through a running headless instance's page server in Debian's chromium and
// checks what a page must do at load. Run inside the instance's network namespace:
//   node pages.test.mjs <page-server.url file> <bridge.sock> <Markdown fixture>
// Prints one line per check that failed and ends with 1 then; 0 when all passed.
import { readFileSync, mkdtempSync, rmSync } from 'node:fs'
import { request } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { chromiumOptions } from './lab.mjs'

const [urlFile, bridgeSocket, fixtureFile] = process.argv.slice(2)
const fullUrl = readFileSync(urlFile, 'utf8').trim()
const base = fullUrl.slice(0, fullUrl.indexOf('?'))
const token = new URL(fullUrl).searchParams.get('token')
const origin = new URL(base).origin

const pages = [
  ['main', '/index.html'],
  ['chatPopup_device-lab', '/chatPopup.html'],
  ['chatSearch_device-lab', '/chatSearch.html'],
  ['floatWidget', '/floatWidget.html'],
  ['imagePreview', '/imagePreview.html'],
  ['deviceDetails_device-lab', '/deviceDetails.html'],
  ['markdownEditor_lab', '/markdownEditor.html'],
  ['about', '/about.html'],
]

const failures = []
// A browser that hangs fails the test instead of holding it up.
setTimeout(() => {
  for (const failure of failures) console.log(failure)
  console.log('the browser test did not finish within 120 s')
  process.exit(1)
}, 120_000).unref()
const check = (ok, what) => {
  if (!ok) failures.push(what)
}

// One request to the program's Unix-socket bridge.
function bridge(method, path, body = '') {
  return new Promise((resolve, reject) => {
    const req = request({ socketPath: bridgeSocket, method, path, headers: { 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      let text = ''
      res.on('data', (chunk) => (text += chunk))
      res.on('end', () => resolve({ status: res.statusCode, text }))
    })
    req.on('error', reject)
    req.end(body)
  })
}

async function checkForbiddenWithoutToken() {
  const html = await (await fetch(`${base}index.html`, { headers: { Authorization: `Bearer ${token}` } })).text()
  const asset = /src="(\/assets\/[^"]+\.js)"/.exec(html)?.[1] ?? '/assets/missing.js'
  const attempts = [
    ['GET', '/'],
    ['GET', '/?window=main'],
    ['GET', `/?token=${'0'.repeat(64)}`],
    ['GET', '/index.html'],
    ['GET', `/index.html?token=${token}`],
    ['GET', asset],
    ['GET', '/themeInit.js'],
    ['GET', '/no-such-file'],
    ['POST', '/shell/invoke'],
    ['GET', '/shell/events?window=main'],
    ['GET', `/shell/file?path=${encodeURIComponent(urlFile)}`],
  ]
  for (const [method, path] of attempts) {
    const response = await fetch(origin + path, {
      method,
      redirect: 'manual',
      body: method === 'POST' ? '{"command":"ipc_invoke","args":{"channel":"get-app-version","args":[]}}' : undefined,
    })
    check(response.status === 403, `${method} ${path} without the token answered ${response.status}`)
    await response.body?.cancel()
  }
}

// Opens one page as a browser would, from the address with the token, and watches what it does.
async function openPage(context, label, path) {
  const page = await context.newPage()
  const problems = []
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`)
  })
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  page.on('request', (req) => {
    const url = req.url()
    if (!url.startsWith(`${origin}/`) && !url.startsWith('data:') && !url.startsWith('blob:')) {
      problems.push(`request outside the page server: ${url}`)
    }
  })
  page.on('requestfailed', (req) => {
    // The event stream is cut when the page closes; anything else failing is a fault.
    if (!req.url().includes('/shell/events')) problems.push(`request failed: ${req.url()}`)
  })
  page.on('dialog', (dialog) => {
    problems.push(`dialog opened: ${dialog.message()}`)
    dialog.dismiss().catch(() => {})
  })
  const response = await page.goto(`${base}?token=${token}&window=${encodeURIComponent(label)}`, { waitUntil: 'load' })
  check(response?.status() === 200, `${label}: the page answered ${response?.status()}`)
  const opened = new URL(page.url()).pathname
  check(/^\/w\/[0-9a-f]{64}\//.test(opened) && opened.endsWith(path), `${label}: opened ${page.url()} instead of ${path} under its session`)
  check(!page.url().includes(token), `${label}: the token stayed in the address`)
  const policy = await page.evaluate(
    () => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content') ?? '',
  )
  check(/default-src [^;]*'self'/.test(policy), `${label}: no content security policy (${policy})`)
  return { page, problems }
}

async function checkMainPage(page) {
  const version = await page.evaluate(() => window.electron.ipcRenderer.invoke('get-app-version'))
  const text = typeof version === 'string' ? version : version?.version
  check(text === '1.0.18', `main: get-app-version resolved ${JSON.stringify(version)}`)

  // An event the program emits on its own: the question it asks when the platform wants it to end.
  await page.evaluate(() => {
    window.__labEvents = []
    window.electron.ipcRenderer.on('confirm-quit-request', (event, payload) => window.__labEvents.push({ event, payload }))
  })
  let received = false
  for (let attempt = 0; attempt < 20 && !received; attempt++) {
    await bridge('POST', '/shell/exit-request')
    received = await page
      .waitForFunction(() => window.__labEvents.length > 0, null, { timeout: 500 })
      .then(() => true)
      .catch(() => false)
  }
  check(received, 'main: the natively emitted event never reached the listener')

  // Dialogs answer "cancelled" unless answers were queued through the bridge.
  const cancelled = await page.evaluate(() => window.electron.ipcRenderer.invoke('select-files'))
  check(JSON.stringify(cancelled) === '{"canceled":true,"filePaths":[]}', `main: select-files gave ${JSON.stringify(cancelled)}`)
  await bridge('POST', '/shell/dialog-answers', JSON.stringify([['/tmp/lab/a.txt', '/tmp/lab/b.txt']]))
  const chosen = await page.evaluate(() => window.electron.ipcRenderer.invoke('select-files'))
  check(
    JSON.stringify(chosen?.filePaths) === '["/tmp/lab/a.txt","/tmp/lab/b.txt"]' && chosen?.canceled === false,
    `main: select-files with queued answers gave ${JSON.stringify(chosen)}`,
  )
}

async function checkMarkdownIsInert(page) {
  const fixture = readFileSync(fixtureFile, 'utf8')
  await page.evaluate((content) => window.postMessage({ type: 'init-markdown-editor', content }, '*'), fixture)
  const rendered = await page
    .waitForFunction(() => document.querySelector('#app')?.textContent?.includes('Fixture heading'), null, { timeout: 5000 })
    .then(() => true)
    .catch(() => false)
  check(rendered, 'markdownEditor: the fixture was not rendered')
  // Each gesture must reach its element: one that found nothing would prove nothing below.
  for (const [gesture, target] of [['hover', 'text=hover me'], ['click', 'text=raw link'], ['click', 'text=markdown link']]) {
    const done = await page[gesture](target, { timeout: 5000 }).then(() => true, (error) => error)
    check(done === true, `markdownEditor: could not ${gesture} "${target}": ${done}`)
  }
  await page.waitForTimeout(200)
  const found = await page.evaluate(() => {
    const app = document.querySelector('#app')
    const all = [...app.querySelectorAll('*')]
    return {
      pwned: window.__pwned ?? null,
      scripts: app.querySelectorAll('script, iframe, object, embed, form').length,
      handlers: all.filter((el) => [...el.attributes].some((a) => a.name.toLowerCase().startsWith('on'))).length,
      unsafeLinks: all.filter((el) =>
        ['href', 'xlink:href', 'src', 'action'].some((name) => /^\s*(javascript|data:text)/i.test(el.getAttribute(name) ?? '')),
      ).length,
      safeLink: [...app.querySelectorAll('a')].some((a) => a.href === 'https://example.org/page'),
    }
  })
  check(found.pwned === null, `markdownEditor: fixture script ran (${found.pwned})`)
  check(found.scripts === 0, 'markdownEditor: script-capable elements survived')
  check(found.handlers === 0, 'markdownEditor: event attributes survived')
  check(found.unsafeLinks === 0, 'markdownEditor: javascript: or data: addresses survived')
  check(found.safeLink, 'markdownEditor: the https link was not rendered')
}

const profile = mkdtempSync(join(tmpdir(), 'ombrelin-chromium-'))
let context
try {
  await checkForbiddenWithoutToken()
  context = await chromium.launchPersistentContext(profile, chromiumOptions)
  for (const [label, path] of pages) {
    const { page, problems } = await openPage(context, label, path)
    if (label === 'main') await checkMainPage(page)
    if (label.startsWith('markdownEditor')) await checkMarkdownIsInert(page)
    await page.waitForTimeout(300)
    for (const problem of problems) failures.push(`${label}: ${problem}`)
    await page.close()
  }
} catch (error) {
  failures.push(`the run failed: ${error?.stack ?? error}`)
} finally {
  await context?.close().catch(() => {})
  rmSync(profile, { recursive: true, force: true })
}

for (const failure of failures) console.log(failure)
console.log(failures.length === 0 ? 'all pages passed' : `${failures.length} checks failed`)
process.exit(failures.length === 0 ? 0 : 1)
