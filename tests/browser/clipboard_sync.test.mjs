// Clipboard sync across the wire, used as a user uses it: two paired instances on two lab hosts,
// each main page opened in Debian's chromium through its own instance's page server. Run once per
// host, inside its network namespace, at the same time:
//   ROLE=a|b URL_FILE=<page-server.url> BRIDGE=<bridge.sock> SHARED=<folder both see>
//   PEER_ID=<the other device's id> [FILE=<a file A copies>] node clipboard_sync.test.mjs
// A switches "剪贴板同步" on in its dashboard and confirms the privacy notice; a text then put on
// A's desktop clipboard (the headless shell's) reaches B: B's history lists it and, B writing
// received contents to its clipboard, B's clipboard holds it. With file sync on, a file copied on
// A arrives on B identical and is put on B's clipboard. Prints the failed checks and ends with 1
// then; 0 when all passed.
import { createHash } from 'node:crypto'
import { existsSync, readFileSync } from 'node:fs'
import { basename } from 'node:path'
import { bridge, bridgeInvoke, declineShortcutOffer } from './lab.mjs'
import { runInChromium, sideSteps } from './paired_run.mjs'

const { ROLE: role, URL_FILE: urlFile, BRIDGE: bridgeSocket, SHARED: shared, PEER_ID: peerId, FILE: file } = process.env
const long = { timeout: 60_000 }
const copiedText = `copied on A at ${Date.now()} 剪贴板`

const failures = []
const { step, signal, waitForSignal, sleep } = sideSteps(role, failures, shared, 200)

// What this instance's desktop clipboard holds: {"text"}, {"files"} or {}.
async function shellClipboard(method, body = '') {
  const { status, text } = await bridge(bridgeSocket, method, '/shell/clipboard', body)
  const answer = JSON.parse(text)
  if (status !== 200 || 'error' in answer) throw new Error(`${method} /shell/clipboard answered ${status}: ${text}`)
  return answer.ok
}
const desktopClipboard = () => shellClipboard('GET')

// Another program copies `content` on this instance's desktop.
const copyOnDesktop = (content) => shellClipboard('POST', JSON.stringify(content))

async function until(what, probe, timeoutMs = 60_000) {
  let last
  for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(200)) {
    last = await probe()
    if (last.ok) return last
  }
  throw new Error(`${what}; last seen: ${JSON.stringify(last?.seen)}`)
}

// The main page on its dashboard; B's page writes what it receives to its clipboard, as the user
// chose in its settings.
async function openDashboard(context) {
  const fullUrl = readFileSync(urlFile, 'utf8').trim()
  const page = await context.newPage()
  page.on('pageerror', (error) => failures.push(`${role}: page error: ${error.message}`))
  if (role === 'b') {
    await page.addInitScript(() => {
      if (!localStorage.getItem('app-settings')) localStorage.setItem('app-settings', JSON.stringify({ autoWriteReceivedToClipboard: true }))
    })
  }
  await declineShortcutOffer(page)
  await page.goto(`${fullUrl}&window=main`, { waitUntil: 'load' })
  await page.locator('[data-test="dashboard"]').waitFor(long)
  await page.waitForFunction(() => document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia?._s.has('transfers'))
  return page
}

// The records of B's transfer history (what its history page lists).
const received = (page) =>
  page.evaluate(() =>
    document
      .querySelector('#app')
      .__vue_app__.config.globalProperties.$pinia._s.get('transfers')
      .transfers.map((record) => ({ id: record.id, type: record.type, name: record.name, content: record.content, status: record.status, direction: record.direction, filePath: record.filePath })),
  )

async function a(page) {
  await waitForSignal('b-ready', 90_000)
  await step('B never showed online on the dashboard', () =>
    page.waitForFunction(
      (id) => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('devices').boundDevices.some((d) => d.id === id && d.status === 'online'),
      peerId,
      long,
    ),
  )
  const switchedOn = await step('switching clipboard sync on in the dashboard and confirming', async () => {
    const row = page.locator('.dashboard__switch', { hasText: /剪贴板同步|Clipboard Sync/i })
    await row.locator('.el-switch').click()
    const notice = page.locator('.clipboard-confirm')
    await notice.waitFor(long)
    await page.locator('.clipboard-confirm__ok').click()
    await notice.waitFor({ state: 'hidden', ...long })
    await row.locator('.el-switch.is-checked').waitFor(long)
    const stored = await bridgeInvoke(bridgeSocket, 'db:kv:get', ['set-clipboard-sync'])
    if (stored !== 'true') throw new Error(`the native setting is ${JSON.stringify(stored)}`)
  })
  if (switchedOn) {
    await step('copying a text on A', () => copyOnDesktop({ text: copiedText }))
    signal('a-copied-text', copiedText)
    await step('B never got the copied text', () => waitForSignal('b-got-text', 90_000))
    // File sync is the settings page's switch; here it is set as that page sets it.
    await step('copying a file on A with file sync on', async () => {
      await bridgeInvoke(bridgeSocket, 'set-clipboard-file-sync', [true])
      await copyOnDesktop({ files: [file] })
    })
    signal('a-copied-file', basename(file))
  } else {
    signal('a-copied-text', '')
    signal('a-copied-file', '')
  }
  await waitForSignal('b-done', 120_000).catch((error) => failures.push(`${role}: ${error.message}`))
}

async function b(page) {
  signal('b-ready')
  const text = await waitForSignal('a-copied-text', 120_000)
  if (text) {
    const got = await step("the copied text in B's history and on B's clipboard", async () => {
      await until("B's history never listed the text", async () => {
        const seen = await received(page)
        return { ok: seen.some((r) => r.type === 'text' && r.direction === 'receive' && r.content === text && r.status === 'completed'), seen }
      })
      await until("B's clipboard never held the text", async () => {
        const seen = await desktopClipboard()
        return { ok: seen.text === text, seen }
      })
    })
    if (got) signal('b-got-text')
  }
  const name = await waitForSignal('a-copied-file', 120_000)
  if (name) {
    await step("the copied file in B's history, identical, and on B's clipboard", async () => {
      const { seen } = await until("B's history never completed the file", async () => {
        const seen = await received(page)
        return { ok: seen.some((r) => r.type === 'file' && r.direction === 'receive' && r.name === name && r.status === 'completed' && r.filePath), seen }
      })
      const record = seen.find((r) => r.type === 'file' && r.name === name && r.status === 'completed')
      if (!record.id.startsWith('clipboard-')) throw new Error(`the file came under the id ${record.id}`)
      const digest = (path) => createHash('sha256').update(readFileSync(path)).digest('hex')
      const expected = readFileSync(`${shared}/sha256`, 'utf8').trim()
      if (!existsSync(record.filePath) || digest(record.filePath) !== expected) throw new Error(`the file at ${record.filePath} differs`)
      await until("B's clipboard never held the file", async () => {
        const clip = await desktopClipboard()
        return { ok: Array.isArray(clip.files) && clip.files.includes(record.filePath), seen: clip }
      })
    })
  }
  signal('b-done')
}

await runInChromium(role, failures, async (context) => {
  const page = await openDashboard(context)
  if (role === 'a') await a(page)
  else await b(page)
})
