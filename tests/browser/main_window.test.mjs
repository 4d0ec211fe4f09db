// The main window across the wire, used as a user uses it: two unpaired instances on two lab hosts,
// each main page opened in Debian's chromium through its own instance's page server. Run once per
// host, inside its network namespace, at the same time:
//   ROLE=a|b URL_FILE=<page-server.url> SHARED=<folder both see> PEER_ID=<the other device's id>
//   PEER_IP=<the other host's address> node main_window.test.mjs
// A's dashboard lists B once its scan finds it; A binds it there and B's pairing dialog shows;
// B accepts and both radars show the other. A file dropped on B's radar entry on A (its bytes
// going through A's page server) arrives on B identical, with progress in both windows. B's
// favorites view adds an item and removes it again; its dashboard is drawn in the fonts the pages
// ship. Prints the failed checks and ends with 1 then;
// 0 when all passed.
import { createHash } from 'node:crypto'
import { existsSync, readFileSync } from 'node:fs'
import { runInChromium, sideSteps } from './paired_run.mjs'

const { ROLE: role, URL_FILE: urlFile, SHARED: shared, PEER_ID: peerId, PEER_IP: peerIp } = process.env
const long = { timeout: 60_000 }
// Large enough that the transfer, over A's link that the lab shapes, reports progress between its
// start and its end, and within what the page server keeps of a dropped file.
const droppedBytes = 32 << 20
const droppedName = 'dropped on the radar.bin'
const favoriteText = 'a favorite note from the lab 收藏'

const failures = []
const { step, signal, waitForSignal } = sideSteps(role, failures, shared, 200)

// The main page on its dashboard, with a recorder of every state each transfer record goes
// through (what the window's transfer views show).
async function openDashboard(context) {
  const fullUrl = readFileSync(urlFile, 'utf8').trim()
  const page = await context.newPage()
  page.on('pageerror', (error) => failures.push(`${role}: page error: ${error.message}`))
  page.on('console', (message) => message.type() === 'error' && console.log(`${role}: console: ${message.text()}`))
  await page.goto(`${fullUrl}&window=main`, { waitUntil: 'load' })
  await page.locator('[data-test="dashboard"]').waitFor(long)
  // A fresh home has no desktop shortcut, so the start-up offers one; a user turns it down before
  // anything else comes up over it.
  const offer = page.locator('.el-dialog', { hasText: /Create Shortcut|创建快捷方式/ })
  if (await offer.waitFor({ timeout: 15_000 }).then(() => true, () => false)) {
    await offer.locator('.app-dialog-actions .el-button').first().click()
    await offer.waitFor({ state: 'hidden', timeout: 10_000 })
  }
  await page.waitForFunction(() => document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia?._s.has('transfers'))
  await page.evaluate(() => {
    const stores = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s
    window.__seen = {}
    setInterval(() => {
      for (const record of stores.get('transfers').transfers) {
        const states = (window.__seen[record.id] ??= { name: record.name, direction: record.direction, path: record.filePath, states: [] })
        states.path = record.filePath
        const state = `${record.status}:${record.progress}`
        if (states.states.at(-1) !== state) states.states.push(state)
      }
    }, 10)
  })
  return page
}

const radarEntry = (page, id) => page.locator(`[data-test="radar-device"][data-device-id="${id}"]`)

// The record of the dropped file once it completed, or what it went through when it did not.
async function droppedRecord(page) {
  const done = await page
    .waitForFunction((name) => Object.values(window.__seen).some((r) => r.name === name && r.states.at(-1)?.startsWith('completed:')), droppedName, long)
    .then(() => true)
    .catch(() => false)
  const record = await page.evaluate((name) => Object.values(window.__seen).find((r) => r.name === name) ?? null, droppedName)
  if (!done) throw new Error(`the transfer went ${JSON.stringify(record)}`)
  return record
}

// True when the record ran with a progress between 0 and 100 before it completed.
function showedProgress(states) {
  return states.some((state) => {
    const [status, progress] = state.split(':')
    return (status === 'uploading' || status === 'downloading') && Number(progress) > 0 && Number(progress) < 100
  })
}

async function a(page) {
  await waitForSignal('b-ready', 90_000)
  const bound = await step("binding B from the dashboard's scan", async () => {
    const found = page.locator(`[data-test="discovered-devices"] [data-device-ip="${peerIp}"]`)
    await found.waitFor(long)
    await found.locator('[data-test="bind-device"]').click()
    await radarEntry(page, peerId).waitFor(long)
    await page.locator('[data-test="discovered-devices"] [data-device-ip="' + peerIp + '"]').waitFor({ state: 'detached', timeout: 10_000 })
  })
  if (!bound) return
  await step('B never showed A bound', () => waitForSignal('b-bound', 90_000))

  await step("dropping a file on B's radar entry", async () => {
    await page.waitForFunction((id) => document.querySelector(`[data-test="radar-device"][data-device-id="${id}"] .radar__dot.is-online`), peerId, long)
    const entry = await radarEntry(page, peerId).elementHandle()
    const digest = await page.evaluate(
      async ({ entry, size, name }) => {
        // Bytes no compression could shorten, the same on every run.
        const bytes = new Uint8Array(size)
        let state = 42
        for (let i = 0; i < size; i++) {
          state = (Math.imul(state, 1103515245) + 12345) >>> 0
          bytes[i] = state >>> 24
        }
        const file = new File([bytes], name, { type: 'application/octet-stream' })
        const transfer = new DataTransfer()
        transfer.items.add(file)
        for (const type of ['dragenter', 'dragover', 'drop']) {
          entry.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, composed: true, dataTransfer: transfer }))
        }
        const hash = await crypto.subtle.digest('SHA-256', bytes)
        return Array.from(new Uint8Array(hash), (byte) => byte.toString(16).padStart(2, '0')).join('')
      },
      { entry, size: droppedBytes, name: droppedName },
    )
    signal('sha256', digest)
    const record = await droppedRecord(page)
    if (record.direction !== 'send') throw new Error(`the record is ${JSON.stringify(record)}`)
    if (!showedProgress(record.states)) throw new Error(`A's window showed no progress: ${JSON.stringify(record.states)}`)
  })
  signal('a-done')
}

async function b(page) {
  signal('b-ready')
  await step('drawing the dashboard in the fonts the pages ship', async () => {
    const drawn = await page.evaluate(async () => {
      await document.fonts.ready
      const heading = getComputedStyle(document.querySelector('[data-test="dashboard"] h1')).fontFamily
      const loaded = [...document.fonts].filter((face) => face.status === 'loaded').map((face) => face.family.replace(/"/g, ''))
      const latin = performance.getEntriesByType('resource').find((entry) => /space-grotesk-latin-wght/.test(entry.name))
      return { heading, loaded: [...new Set(loaded)], latinAskedBy: latin?.initiatorType }
    })
    if (!drawn.heading.replace(/"/g, '').startsWith('Space Grotesk, Noto Sans SC,') || !drawn.loaded.includes('Space Grotesk')) {
      throw new Error(`the heading asks for ${drawn.heading}; the loaded fonts are ${drawn.loaded.join(', ') || 'none'}`)
    }
    // The page's head asks for the Latin face before any layout needs it.
    if (drawn.latinAskedBy !== 'link') throw new Error(`the Latin face was asked for by ${drawn.latinAskedBy ?? 'nothing'}, not by the page's head`)
  })
  const accepted = await step("accepting A's pairing request", async () => {
    const dialog = page.locator('[data-test="pairing-request"]')
    await dialog.waitFor(long)
    await page.locator('[data-test="pairing-accept"]').click()
    await radarEntry(page, peerId).waitFor(long)
  })
  if (accepted) signal('b-bound')

  await step('receiving the dropped file', async () => {
    const expected = await waitForSignal('sha256', 120_000)
    const record = await droppedRecord(page)
    if (record.direction !== 'receive') throw new Error(`the record is ${JSON.stringify(record)}`)
    if (!showedProgress(record.states)) throw new Error(`B's window showed no progress: ${JSON.stringify(record.states)}`)
    const digest = typeof record.path === 'string' && existsSync(record.path) ? createHash('sha256').update(readFileSync(record.path)).digest('hex') : 'no file'
    if (digest !== expected) throw new Error(`the file at ${record.path} differs from the dropped one`)
  })

  await step('adding a favorite and removing it', async () => {
    await page.locator('[data-test="open-favorites"]').click()
    const favorites = page.locator('[data-test="favorites"]')
    await favorites.waitFor(long)
    await favorites.locator('[data-test="favorite-add"]').click()
    const dialog = page.locator('.el-dialog', { has: page.locator('.favorite-dialog') })
    await dialog.locator('.favorite-dialog__content textarea').fill(favoriteText)
    await dialog.locator('.favorite-dialog__save').click()
    const item = favorites.locator('[data-test="favorite-item"]', { hasText: favoriteText })
    await item.waitFor(long)
    await item.locator('[data-test="favorite-delete"]').click()
    await page.locator('.el-dialog', { has: page.locator('.app-confirm__message') }).locator('.app-dialog-actions .el-button--danger').click()
    await item.waitFor({ state: 'detached', timeout: 10_000 })
  })
  await waitForSignal('a-done', 30_000).catch(() => {})
}

await runInChromium(role, failures, async (context) => {
  const page = await openDashboard(context)
  if (role === 'a') await a(page)
  else await b(page)
})
