// The page server against a page of another server on this machine and against the page of
// another window: each gets only what is its own. Run inside the instance's network namespace:
//   node page_guard.test.mjs <page-server.url file> <bridge.sock> <data folder> <shown file>
// Prints one line per check that failed and ends with 1 then; 0 when all passed.
import { readFileSync, mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { bridge, checks, chromiumOptions } from './lab.mjs'

const [urlFile, bridgeSocket, dataDir, shownFile] = process.argv.slice(2)
const fullUrl = readFileSync(urlFile, 'utf8').trim()
const base = fullUrl.slice(0, fullUrl.indexOf('?'))
const token = new URL(fullUrl).searchParams.get('token')
const origin = new URL(base).origin
const port = new URL(base).port

const { failures, check, finish } = checks()

async function stored(key) {
  const answer = await bridge(bridgeSocket, 'POST', '/invoke', JSON.stringify({ channel: 'db:kv:get', args: [key] }))
  return JSON.parse(answer.text).ok
}

// The page of a window, entered with the token as the user does; its session's folder.
async function open(context, label) {
  const page = await context.newPage()
  await page.goto(`${base}?token=${token}&window=${label}`, { waitUntil: 'load' })
  const session = /^\/w\/[0-9a-f]{64}/.exec(new URL(page.url()).pathname)?.[0]
  check(Boolean(session), `${label}: no session in ${page.url()}`)
  return { page, session }
}

// A command the page sends itself, past its bridge, naming whichever window it likes.
function rawInvoke(page, body) {
  return page.evaluate(
    (text) => fetch('shell/invoke', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text }).then((r) => r.json()),
    JSON.stringify(body),
  )
}

function fileStatus(page, path) {
  return page.evaluate((p) => fetch(`shell/file?path=${encodeURIComponent(p)}`).then((r) => r.status), path)
}

async function checkWindowsKeepTheirOwn(context) {
  const main = await open(context, 'main')
  const key = await main.page.evaluate(() => window.electron.ipcRenderer.invoke('db:kv:get', 'set-e2e-personal-key'))
  check(key === 'lab secret', `main: the personal key read ${JSON.stringify(key)}`)

  const about = await open(context, 'about')
  check(about.session !== main.session, 'about: got the session of main')
  const asMain = await rawInvoke(about.page, {
    command: 'ipc_invoke',
    args: { channel: 'db:kv:get', args: ['set-e2e-personal-key'] },
    window: 'main',
  })
  check(
    asMain?.error === 'the personal key is not readable from this window',
    `about: naming main read the personal key: ${JSON.stringify(asMain)}`,
  )

  check((await fileStatus(main.page, shownFile)) === 200, 'main: a file of the storage folder was not shown')
  for (const name of ['ombrelin.db', 'secret.key', 'page-server.url']) {
    const status = await fileStatus(main.page, join(dataDir, name))
    check(status === 404, `main: ${name} of the data folder answered ${status}`)
  }
  check((await fileStatus(main.page, '/etc/passwd')) === 404, 'main: a system file was shown')

  // A name that leads to 127.0.0.1 is not the page server's own address.
  const renamed = await main.page.context().newPage()
  const response = await renamed.goto(`http://localhost:${port}${main.session}/index.html`).catch((error) => error)
  check(response?.status?.() === 403, `localhost: the page answered ${response?.status?.() ?? response}`)
  await renamed.close()
  return main
}

// Another server on this machine whose page posts to the page server, blind, with whatever the
// browser adds on its own; it is even told the main window's session.
async function checkAnotherLocalServer(context, session) {
  const targets = [`${origin}${session}/shell/invoke`, `${origin}/shell/invoke`, `${origin}/shell/invoke?token=${token}`]
  const keyFile = `${origin}${session}/shell/file?path=${encodeURIComponent(join(dataDir, 'secret.key'))}`
  const html = `<!doctype html><title>attacker</title>
<iframe name="sink"></iframe>
<form id="form" method="POST" enctype="text/plain" action="${targets[0]}" target="sink">
<input name='{"command":"ipc_invoke","args":{"channel":"db:kv:set","args":["lab-form","pwned"]},"x":"' value='"}'>
</form>
<img src="${keyFile}" onload="document.body.dataset.img='loaded'" onerror="document.body.dataset.img='refused'">
<script>
const body = JSON.stringify({ command: 'ipc_invoke', args: { channel: 'db:kv:set', args: ['lab-probe', 'pwned'] } })
Promise.all(${JSON.stringify(targets)}.map((target) =>
  fetch(target, { method: 'POST', mode: 'no-cors', credentials: 'include', headers: { 'Content-Type': 'text/plain' }, body }).catch(() => null),
).concat(fetch(${JSON.stringify(keyFile)}, { mode: 'no-cors', credentials: 'include' }).catch(() => null))).then(() => { document.body.dataset.fetched = 'yes'; document.getElementById('form').submit() })
</script>`
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' })
    res.end(html)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const page = await context.newPage()
  // What the page server answered each request of the attacker's page, as the browser's network
  // stack saw it: a request never sent, or failed before an answer came, would prove nothing. The
  // status is read below the page, so an answer the browser then kept from the page (ORB) or cut
  // short (a body nobody reads) still shows what the server said.
  const cdp = await context.newCDPSession(page)
  await cdp.send('Network.enable')
  const sentUrls = new Map()
  const answers = new Map()
  cdp.on('Network.requestWillBeSent', (event) => {
    if (event.request.url.startsWith(origin)) sentUrls.set(event.requestId, { method: event.request.method, url: event.request.url })
  })
  const answered = (requestId, status) => {
    const sent = sentUrls.get(requestId)
    if (sent && Number.isInteger(status)) answers.set(requestId, { ...sent, status })
  }
  cdp.on('Network.responseReceivedExtraInfo', (event) => answered(event.requestId, event.statusCode))
  cdp.on('Network.responseReceived', (event) => answered(event.requestId, event.response.status))
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' })
  // Each post, the form, and the key file fetched as the page's image asks for it (the image's own
  // answer, kept from the page, does not always show below it; when it does, it is checked too).
  const expected = targets.length + 2
  const settled = await page
    .waitForFunction(() => document.body.dataset.fetched === 'yes' && document.body.dataset.img, null, { timeout: 15000 })
    .then(() => true, () => false)
  check(settled, 'another server: its page never finished its requests')
  for (let waited = 0; answers.size < expected && waited < 15000; waited += 100) await page.waitForTimeout(100)
  const seen = [...answers.values()]
  check(seen.length >= expected, `another server: ${seen.length} of ${expected} requests reached the page server: ${JSON.stringify(seen)}`)
  for (const answer of seen) {
    check(answer.status >= 400, `another server: ${answer.method} ${answer.url} was answered ${answer.status}`)
  }
  for (const target of targets) {
    check(seen.some((a) => a.method === 'POST' && a.url === target), `another server: no answer to the post to ${target}`)
  }
  check(seen.some((a) => a.method === 'GET' && a.url === keyFile), 'another server: no answer to the key file')
  check((await page.evaluate(() => document.body.dataset.img)) === 'refused', 'another server: its page loaded the key file')
  await page.close()
  server.close()
  check((await stored('lab-probe')) === null, 'another server: its fetch changed a setting')
  check((await stored('lab-form')) === null, 'another server: its form changed a setting')
}

const profile = mkdtempSync(join(tmpdir(), 'ombrelin-chromium-'))
let context
try {
  context = await chromium.launchPersistentContext(profile, chromiumOptions)
  const main = await checkWindowsKeepTheirOwn(context)
  await checkAnotherLocalServer(context, main.session)
  // The page's own calls still go through.
  await main.page.evaluate(() => window.electron.ipcRenderer.invoke('db:kv:set', 'lab-own', 'yes'))
  check((await stored('lab-own')) === 'yes', "main: the page's own call did not go through")
} catch (error) {
  failures.push(`the run failed: ${error?.stack ?? error}`)
} finally {
  await context?.close().catch(() => {})
  rmSync(profile, { recursive: true, force: true })
}

finish()
