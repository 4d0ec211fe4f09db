// The devices, settings and history pages and the share drawer, used as a user uses them: two
// instances on two lab hosts, each main page in Debian's chromium through its own page server, and
// a visitor's chromium on a third host. Run once per host, inside its network namespace, at once:
//   ROLE=a|b URL_FILE=<page-server.url> BRIDGE=<bridge.sock> SHARED=<folder all see>
//   PEER_ID=<the other device's id> HOME_DIR=<the instance's home> [PEER_IP=<B's address>]
//   ROLE=visitor OWNER_IP=<A's address> SHARED=<folder all see>
//   node main_pages.test.mjs
// A binds B by its address on the devices page and B's user accepts. A changes its storage folder
// and history limit; the native side holds them. Both turn end-to-end encryption off and on again
// and set the same personal key; A's text reaches B's chat view. Each sends the other a file. A
// shares a file from its drawer with approval; the visitor types the code, A approves in its
// dialog and the visitor's download is identical. A deletes two history entries: the received
// file in the storage folder goes with its entry, the sent file outside it stays. Before binding,
// while the two are strangers, both open the face-to-face drawer: A's drawer finds B, A sends B a
// text through it, B's user accepts and the text shows in B's received tab.
// Prints the failed checks and ends with 1 then; 0 when all passed.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { bridge, chromiumOptions, declineShortcutOffer, signalsIn } from './lab.mjs'
import { runInChromium } from './paired_run.mjs'

const env = process.env
const { ROLE: role, URL_FILE: urlFile, BRIDGE: bridgeSocket, SHARED: shared, PEER_ID: peerId, HOME_DIR: home } = env
const long = { timeout: 60_000 }
const personalKey = 'lab key shared by both sides 7'
const text = 'a text through both personal keys 你好'
const f2fText = 'handed over face to face 面对面'
const storageFolder = home ? join(home, 'Lab Received') : ''
// What each side sends the other, and what A shares; all made here, outside any storage folder.
const fileFor = (name) => join(shared, 'files', name)
const fromA = fileFor('report-from-a.bin')
const fromB = fileFor('gift-from-b.bin')
const sharedFile = fileFor('shared by a.bin')

const failures = []
setTimeout(() => {
  for (const failure of failures) console.log(failure)
  console.log(`${role}: the browser test did not finish within 280 s`)
  process.exit(1)
}, 280_000).unref()

// The page of this side, for a picture of the screen when a step fails (kept in SHARED).
let shownPage
async function step(what, action) {
  try {
    await action()
    return true
  } catch (error) {
    failures.push(`${role}: ${what}: ${error?.message ?? error}`)
    await shownPage?.screenshot({ path: join(shared, `${role}-failed-${failures.length}.png`) }).catch(() => {})
    return false
  }
}
// Element Plus puts a text field's own attributes on its input element.
const field = (page, id) => page.locator(`input[data-testid="${id}"], [data-testid="${id}"] input`)
const check = (ok, what) => void (ok || failures.push(`${role}: ${what}`))

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const { signal, waitForSignal } = signalsIn(shared)

// A value the native side holds, read through the bridge as a tool would.
async function nativeSetting(key) {
  const reply = await bridge(bridgeSocket, 'POST', '/invoke', JSON.stringify({ channel: 'db:kv:get', args: [key] }))
  const parsed = JSON.parse(reply.text)
  if ('error' in parsed) throw new Error(`reading ${key}: ${parsed.error}`)
  return parsed.ok
}
// Stored texts may keep their JSON quotes.
const plain = (value) => String(value ?? '').replace(/^"|"$/g, '')
// The native side's value once it has become `expected`, or what it still is after 10 s: the page
// shows a change before its write reaches the native side.
async function settledSetting(key, expected) {
  let value = plain(await nativeSetting(key))
  for (let end = Date.now() + 10_000; value !== expected && Date.now() < end; value = plain(await nativeSetting(key))) await sleep(100)
  return value
}

// The next native dialog answers with these paths, as if the user had picked them.
async function willPick(paths) {
  const reply = await bridge(bridgeSocket, 'POST', '/shell/dialog-answers', JSON.stringify([paths]))
  if (reply.status !== 200) throw new Error(`queueing a dialog answer: ${reply.status} ${reply.text}`)
}

function makeFile(file, size, seed) {
  const bytes = Buffer.alloc(size)
  for (let i = 0; i < size; i++) bytes[i] = (i * 131 + seed + (i >> 5)) & 0xff
  writeFileSync(file, bytes)
}

function findFile(folder, name) {
  if (!existsSync(folder)) return undefined
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name)
    if (entry.isFile() && entry.name === name) return path
    if (entry.isDirectory()) {
      const found = findFile(path, name)
      if (found) return found
    }
  }
  return undefined
}

async function openMain(context) {
  const fullUrl = readFileSync(urlFile, 'utf8').trim()
  const page = await context.newPage()
  page.on('pageerror', (error) => failures.push(`${role}: page error: ${error.message}`))
  await declineShortcutOffer(page)
  shownPage = page
  await page.goto(`${fullUrl}&window=main`, { waitUntil: 'load' })
  await page.locator('[data-test="radar-centre"]').waitFor(long)
  return { page, base: fullUrl }
}

const go = (page, hash) => page.evaluate((target) => (window.location.hash = target), hash)

// The confirmation dialog the page raised: its primary or danger button.
const confirmButton = (page) => page.locator('.el-dialog:visible .app-dialog-actions .el-button--danger, .el-dialog:visible .app-dialog-actions .el-button--primary').last()

async function bindByAddress(page) {
  await go(page, '#/devices')
  await page.locator('[data-testid="devices-bind-by-ip"]').click(long)
  await field(page, 'bind-by-ip-address').fill(env.PEER_IP)
  await page.locator('[data-testid="bind-by-ip-probe"]').click()
  await page.locator('[data-testid="bind-by-ip-found"]').waitFor(long)
  await page.locator('[data-testid="bind-by-ip-bind"]').click()
  await page.locator(`[data-testid="device-card-${peerId}"]`).waitFor(long)
}

// The settings page on one section, once its load has settled (changes during it are ignored).
async function openSettings(page, section) {
  await go(page, '#/settings')
  await page.locator(`[data-testid="settings-section-${section}"]`).click(long)
  await page.locator('.settings-page__panel[data-loading="false"]').waitFor(long)
}

// Each section's name stands on one line of its row, whole: a name that wraps spills out of the
// 36 px row, and one cut short by the ellipsis hides part of itself. The page runs in English here,
// whose names are the longest.
async function sectionNamesFit(page) {
  const names = await page.locator('.settings-page__tab-name').evaluateAll((spans) =>
    spans.map((span) => {
      const style = getComputedStyle(span)
      const lineHeight = style.lineHeight === 'normal' ? parseFloat(style.fontSize) * 1.5 : parseFloat(style.lineHeight)
      return {
        text: span.textContent ?? '',
        oneLine: span.getBoundingClientRect().height < lineHeight * 1.5,
        whole: span.scrollWidth <= span.clientWidth,
      }
    }),
  )
  if (names.length === 0) throw new Error('no section names')
  if (!names.some(({ text }) => /^[A-Za-z]/.test(text))) throw new Error(`the sections are not named in English: ${names.map(({ text }) => text)}`)
  const bad = names.filter(({ oneLine, whole }) => !oneLine || !whole)
  if (bad.length) throw new Error(`names that wrap or are cut: ${JSON.stringify(bad)}`)
}

async function changeStorageAndLimit(page) {
  await openSettings(page, 'files')
  await step('the settings sections\' names fit their rows in English', () => sectionNamesFit(page))
  mkdirSync(storageFolder, { recursive: true })
  await step('changing the storage folder', async () => {
    await willPick([storageFolder])
    await page.locator('[data-testid="settings-storage-edit"]').click(long)
    await page.locator('[data-testid="settings-storage-path"]', { hasText: storageFolder }).waitFor(long)
    check((await settledSetting('storagePath', storageFolder)) === storageFolder, 'the native side did not take the storage folder')
  })
  await step('lowering the history limit', async () => {
    const pill = page.locator('[data-testid="settings-history-limit"]')
    const before = (await pill.innerText()).match(/\d+/)?.[0]
    await page.locator('[data-testid="settings-history-slider"] .el-slider__button-wrapper').press('ArrowLeft')
    await page.waitForFunction((old) => !document.querySelector('[data-testid="settings-history-limit"]')?.textContent?.includes(old), before, long)
    const after = (await pill.innerText()).match(/\d+/)?.[0]
    check(after !== undefined && after !== before, `the history limit shows ${after} after ${before}`)
    check((await settledSetting('set-history-limit', after)) === after, `the native history limit is not ${after}`)
  })
}

async function encryptWithPersonalKey(page) {
  await openSettings(page, 'security')
  const e2e = page.locator('[data-testid="settings-e2e"]')
  await e2e.waitFor(long)
  if ((await e2e.getAttribute('class'))?.includes('is-checked')) {
    await e2e.click()
    await page.locator('[data-testid="settings-e2e-dialog"] [data-testid="confirm-ok"]').click(long)
    await page.locator('[data-testid="settings-e2e"]:not(.is-checked)').waitFor(long)
    check((await settledSetting('set-e2e-enabled', 'false')) === 'false', 'turning encryption off did not reach the native side')
  }
  await e2e.click()
  await page.locator('[data-testid="settings-e2e"].is-checked').waitFor(long)
  check((await settledSetting('set-e2e-enabled', 'true')) === 'true', 'turning encryption on did not reach the native side')
  await field(page, 'settings-personal-key').fill(personalKey)
  await page.locator('[data-testid="settings-personal-key-save"]').click()
  await page.locator('[data-testid="settings-personal-key-save"][disabled], [data-testid="settings-personal-key-save"].is-disabled').waitFor(long)
  // Compared here, never printed.
  check((await settledSetting('set-e2e-personal-key', personalKey)) === personalKey, 'the native side does not hold the typed personal key')
}

async function openChat(page) {
  await go(page, `#/chat?deviceId=${encodeURIComponent(peerId)}`)
  await page.locator('.chat-panel__textarea').waitFor(long)
}

// With no device the radar offers to add one: its label sits below its icon, inside the page.
async function addDeviceLabelClear(page) {
  await go(page, '#/')
  const label = page.locator('[data-test="radar-add-label"]')
  await label.waitFor(long)
  const [text, icon] = [await label.boundingBox(), await page.locator('.radar__add .ms-icon').boundingBox()]
  check(text !== null && icon !== null && text.y >= icon.y + icon.height, `the add-device label covers its icon (${JSON.stringify({ text, icon })})`)
}

// The name under a device on the radar takes the pointer: a click on it opens the send popover.
async function clickRadarName(page) {
  await go(page, '#/')
  const card = page.locator(`[data-test="radar-device"][data-device-id="${peerId}"]:not(.is-offline)`)
  await card.waitFor(long)
  await card.locator('.radar__name').click({ timeout: 15_000 })
  await page.locator('[data-test="radar-popover"]').waitFor(long)
  await page.keyboard.press('Escape')
  await page.locator('[data-test="radar-popover"]').waitFor({ state: 'hidden', ...long })
}

// Sends a file to the peer from the dashboard's centre button and its batch dialog.
async function sendFile(page, file) {
  await go(page, '#/')
  await page.locator(`[data-test="radar-device"][data-device-id="${peerId}"]:not(.is-offline)`).waitFor(long)
  await willPick([file])
  await page.locator('[data-test="radar-centre"]').click()
  const dialog = page.locator('.el-dialog:visible', { has: page.locator('.batch__device') })
  await dialog.waitFor(long)
  await dialog.locator('.app-dialog-actions .el-button--primary').click()
  await dialog.waitFor({ state: 'hidden', ...long })
}

async function shareWithApproval(page) {
  await go(page, '#/')
  await page.getByRole('button', { name: /^(Share via Link|通过链接分享)$/ }).click(long)
  const drawer = page.locator('[data-testid="share-drawer"]')
  await drawer.waitFor(long)
  check(await drawer.locator('[data-testid="share-require-approval"]').evaluate((node) => node.classList.contains('is-checked')), 'approval is not on by default')
  await willPick([sharedFile])
  await drawer.locator('[data-testid="share-add"]').click()
  const code = (await drawer.locator('[data-testid="share-code"]').first().innerText(long)).trim()
  check(/^[a-z0-9]{4}$/.test(code), `the drawer shows the code "${code}"`)
  writeFileSync(join(shared, 'share-code'), code)
  await page.locator('[data-test="share-approval"]').waitFor({ timeout: 90_000 })
  await page.locator('.el-dialog:visible', { has: page.locator('[data-test="share-approval"]') }).locator('.el-button--primary').click()
  await waitForSignal('visitor-done', 90_000)
  await page.keyboard.press('Escape')
}

// Deletes the history entry named `name`, ticking the box to delete its file when one is offered;
// whether the box was offered.
async function deleteEntry(page, name) {
  const row = page.locator('[data-testid^="history-row-"]', { hasText: name })
  // A grid card shows its delete button while hovered; a list row always does.
  await row.hover(long)
  await row.locator('[data-testid="transfer-card-delete"], [data-testid="history-delete"]').click(long)
  const box = page.locator('.el-dialog:visible .app-confirm__checkbox')
  await page.locator('.el-dialog:visible .app-dialog-actions').waitFor(long)
  const offered = (await box.count()) > 0
  if (offered && !(await box.evaluate((node) => node.classList.contains('is-checked')))) await box.click()
  await confirmButton(page).click()
  await row.waitFor({ state: 'detached', ...long })
  return offered
}

// The dashboard's face-to-face drawer, open.
async function openF2fDrawer(page) {
  await go(page, '#/')
  await page.getByRole('button', { name: /^(Face-to-Face Transfer|面对面快传)$/ }).click(long)
  const drawer = page.locator('[data-testid="f2f-drawer"]')
  await drawer.waitFor(long)
  return drawer
}

// A's drawer lists B once B's drawer is open; A stages a text and sends it to B. A bound device
// is never granted face-to-face, so this runs before A binds B.
async function sendFaceToFace(page) {
  const drawer = await openF2fDrawer(page)
  await drawer.locator('[data-testid="f2f-target"]', { hasText: env.PEER_IP }).click({ timeout: 90_000 })
  await drawer.locator('[data-testid="f2f-add-text"]').first().click()
  await page.locator('textarea[data-testid="f2f-text-input"], [data-testid="f2f-text-input"] textarea').fill(f2fText)
  await page.locator('[data-testid="f2f-text-confirm"]').click()
  await drawer.locator('[data-testid="f2f-staged"]', { hasText: f2fText.slice(0, 10) }).waitFor(long)
  await drawer.locator('[data-testid="f2f-send"]').click()
  try {
    await page.locator('.el-message', { hasText: /Text sent|文本已成功投送/ }).waitFor({ timeout: 90_000 })
  } catch (error) {
    throw new Error(`no success shown; the messages: ${await page.locator('.el-message').allInnerTexts()}; ${error.message}`)
  }
}

// Closes the drawer whatever its steps left, so that a failure there blocks no later step.
async function closeF2fDrawer(page) {
  const drawer = page.locator('[data-testid="f2f-drawer"]')
  if (!(await drawer.isVisible())) return
  await page.keyboard.press('Escape')
  await drawer.waitFor({ state: 'hidden', ...long }).catch((error) => failures.push(`${role}: closing the face-to-face drawer: ${error.message}`))
}

// B's open drawer takes A's request and shows the text in its received tab.
async function receiveFaceToFace(page) {
  const drawer = await openF2fDrawer(page)
  signal('b-f2f-open')
  await page.locator('[data-testid="f2f-accept"]').click({ timeout: 120_000 })
  await drawer.locator('[data-testid="f2f-group"]', { hasText: f2fText }).waitFor(long)
}

async function a({ page }) {
  await step('the add-device card of an empty radar', () => addDeviceLabelClear(page))
  await step('B\'s face-to-face drawer never opened', () => waitForSignal('b-f2f-open', 90_000))
  await step('sending B a text face to face', () => sendFaceToFace(page))
  await closeF2fDrawer(page)
  await waitForSignal('b-f2f-done', 120_000).catch((error) => failures.push(`${role}: ${error.message}`))
  const bound = await step('binding B by its address', () => bindByAddress(page))
  signal('a-bound')
  if (!bound) return
  await step('clicking B\'s name on the radar', () => clickRadarName(page))
  await changeStorageAndLimit(page)
  await step('encryption with a personal key on A', () => encryptWithPersonalKey(page))
  signal('a-keyed')
  await waitForSignal('b-keyed')
  await step('sending a text from the chat view', async () => {
    await openChat(page)
    await page.locator('.chat-panel__textarea').fill(text)
    await page.waitForFunction(() => document.querySelector('.chat-panel__send')?.disabled === false, null, long)
    await page.locator('.chat-panel__textarea').press('Enter')
    await page.locator('.chat-msg.chat-msg--send', { hasText: text }).waitFor(long)
  })
  await step('B never showed the text', () => waitForSignal('b-got-text'))
  await step('sending B a file from the dashboard', () => sendFile(page, fromA))
  await step('B\'s file never arrived', () => waitForSignal('b-sent-file'))
  let received
  await step('the file from B is not in the new storage folder', async () => {
    for (let end = Date.now() + 60_000; !received && Date.now() < end; await sleep(200)) received = findFile(storageFolder, 'gift-from-b.bin')
    if (!received) throw new Error(`nothing named gift-from-b.bin under the storage folder`)
    check(readFileSync(received).equals(readFileSync(fromB)), 'the received file differs from B\'s')
  })
  await step('sharing a file with approval from the drawer', () => shareWithApproval(page))
  await step('deleting history entries', async () => {
    await go(page, '#/history')
    for (const name of ['gift-from-b.bin', 'report-from-a.bin']) {
      await page.locator(`[data-testid^="history-row-"].is-completed`, { hasText: name }).waitFor(long)
    }
    check(await deleteEntry(page, 'gift-from-b.bin'), 'no box to delete the received file was offered')
    check(received !== undefined && !existsSync(received), 'the received file in the storage folder is still there')
    check(await deleteEntry(page, 'report-from-a.bin'), 'no box to delete the sent file was offered')
    check(!existsSync(fromA), 'the sent file outside the storage folder is still there though the box was ticked')
  })
  signal('a-done')
}

async function b({ page }) {
  await step('receiving A\'s text face to face', () => receiveFaceToFace(page))
  await closeF2fDrawer(page)
  signal('b-f2f-done')
  await step('accepting A\'s binding request', async () => {
    await page.locator('[data-test="pairing-request"]').waitFor({ timeout: 90_000 })
    await page.locator('[data-test="pairing-accept"]').click()
  })
  await waitForSignal('a-bound')
  await step('encryption with a personal key on B', () => encryptWithPersonalKey(page))
  signal('b-keyed')
  await waitForSignal('a-keyed')
  await step('the text never showed in B\'s chat view', async () => {
    await openChat(page)
    await page.locator('.chat-msg.chat-msg--receive', { hasText: text }).waitFor(long)
  })
  signal('b-got-text')
  await step('sending A a file from the dashboard', () => sendFile(page, fromB))
  signal('b-sent-file')
  await waitForSignal('a-done', 200_000).catch((error) => failures.push(`${role}: ${error.message}`))
}

async function visitor() {
  const profile = join(process.env.HOME, 'profile')
  mkdirSync(profile, { recursive: true })
  const context = await chromium.launchPersistentContext(profile, { ...chromiumOptions, locale: 'en-US', acceptDownloads: true })
  try {
    await waitForSignal('share-code', 200_000)
    const code = readFileSync(join(shared, 'share-code'), 'utf8').trim()
    const page = await context.newPage()
    await page.goto(`http://${env.OWNER_IP}:38888/s`)
    const boxes = page.locator('.otp')
    for (let i = 0; i < 4; i++) await boxes.nth(i).fill(code[i] ?? '')
    await page.click('#submit-btn')
    await page.locator('#wait-pending').waitFor(long)
    await page.locator('#view-dl:not(.hidden)').waitFor({ timeout: 90_000 })
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#dl-btn')])
    const saved = await download.path()
    check(readFileSync(saved).equals(readFileSync(sharedFile)), 'the downloaded file differs from the shared one')
  } catch (error) {
    failures.push(`visitor: ${error?.stack ?? error}`)
  } finally {
    signal('visitor-done')
    await context.close().catch(() => {})
  }
  for (const failure of failures) console.log(failure)
  console.log(failures.length === 0 ? 'visitor: all checks passed' : `visitor: ${failures.length} checks failed`)
  process.exit(failures.length === 0 ? 0 : 1)
}

if (role === 'visitor') {
  await visitor()
} else {
  mkdirSync(join(shared, 'files'), { recursive: true })
  if (role === 'a') {
    makeFile(fromA, 300_000, 1)
    makeFile(sharedFile, 2_000_000 + 7, 3)
  } else {
    makeFile(fromB, 400_000 + 3, 2)
  }
  await runInChromium(role, failures, async (context) => {
    const opened = await openMain(context)
    if (role === 'a') await a(opened)
    else await b(opened)
  })
}
