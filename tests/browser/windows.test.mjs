// The secondary windows used as a user uses them, each page opened in Debian's chromium through the
// instance's page server as the tab of its window. Runs on host A, paired with host B:
//   URL_FILE=<page-server.url> BRIDGE=<bridge socket> SHARED=<folder both see> STORAGE=<A's storage
//   folder> PEER_ID=<B's device id> RECEIVED=<where B keeps a file from A> node windows.test.mjs
// - The Markdown editor opened from the favorite dialog (favoriting a chat message) shows the
//   dialog's text, and its "apply" puts the edited text into the dialog.
// - A file dropped on B's card in the float widget reaches B, byte for byte; an offline card's
//   right click asks the program for its menu, and "设备详情" chosen there shows that device.
// - The image preview opened from an image in the chat steps to the chat's next image, and "save
//   as" writes the image where the save dialog (answered through the bridge) says.
// Prints the failed checks and ends with 1 then; 0 when all passed.
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { randomBytes } from 'node:crypto'
import { bridge, bridgeInvoke, declineShortcutOffer, png } from './lab.mjs'
import { runInChromium } from './paired_run.mjs'

const { URL_FILE: urlFile, BRIDGE: socket, SHARED: shared, STORAGE: storage, PEER_ID: peerId, RECEIVED: received } = process.env
const role = 'a'
const long = { timeout: 60_000 }
const failures = []
for (const kind of ['uncaughtException', 'unhandledRejection']) {
  process.on(kind, (error) => {
    console.log(`${kind}: ${error?.stack ?? error}`)
    process.exit(1)
  })
}
setTimeout(() => {
  for (const failure of failures) console.log(failure)
  console.log('the browser test did not finish within 200 s')
  process.exit(1)
}, 200_000).unref()

async function step(what, action) {
  try {
    await action()
    return true
  } catch (error) {
    failures.push(`${what}: ${error?.message ?? error}`)
    return false
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
async function waitFor(what, ready, timeoutMs = 60_000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(200)) {
    if (await ready()) return
  }
  throw new Error(`${what} within ${timeoutMs} ms`)
}

const fullUrl = () => readFileSync(urlFile, 'utf8').trim()

async function openWindowPage(context, label) {
  const page = await context.newPage()
  page.on('pageerror', (error) => failures.push(`${label}: page error: ${error.message}`))
  page.on('console', (message) => message.type() === 'error' && console.log(`${label}: console: ${message.text()}`))
  await page.goto(`${fullUrl()}&window=${encodeURIComponent(label)}`, { waitUntil: 'load' })
  return page
}

// A note and two images B sent in the chat (the images kept in A's storage folder), before the
// main page loads them.
const note = '# Draft\n\nfirst words'
const images = ['first.png', 'second.png']
async function chatMessages() {
  await bridgeInvoke(socket, 'db:chat:addMessage', [
    { id: 'msg-window-test-note', type: 'text', content: note, deviceId: peerId, direction: 'receive', timestamp: Date.now() - 90_000 },
  ])
  const colours = [
    [220, 40, 40],
    [40, 90, 220],
  ]
  for (const [at, name] of images.entries()) {
    const bytes = png(24, 16, colours[at])
    writeFileSync(join(storage, name), bytes)
    await bridgeInvoke(socket, 'db:chat:addMessage', [
      {
        id: `msg-file-window-test-${at}`,
        type: 'file',
        content: name,
        deviceId: peerId,
        direction: 'receive',
        timestamp: Date.now() - 60_000 + at * 1000,
        filePath: join(storage, name),
        fileSize: bytes.length,
        mimeType: 'image/png',
        transferStatus: 'completed',
      },
    ])
  }
}

async function editor(context, main) {
  const edited = '# Final\n\nthe text **returned** to the dialog'
  await main.locator('.chat-msg', { hasText: 'first words' }).click({ button: 'right' })
  await main.locator('.chat-menu__item[data-choice="favorite"]').click(long)
  const dialog = main.locator('.favorite-dialog')
  await dialog.locator('.favorite-dialog__large').click(long)
  const page = await openWindowPage(context, 'markdownEditor_default')
  const area = page.locator('[data-test="editor"]')
  await step('the editor never showed the dialog\'s text', () =>
    page.waitForFunction((text) => document.querySelector('[data-test="editor"]')?.value === text, note, long),
  )
  await step('the preview never rendered the heading', () => page.locator('[data-test="preview"] h1', { hasText: 'Draft' }).waitFor(long))
  await area.fill(edited)
  await page.locator('[data-test="apply"]').click()
  await step('the edited text never came back into the dialog', () =>
    main.waitForFunction((text) => document.querySelector('.favorite-dialog__content textarea')?.value === text, edited, long),
  )
}

async function floatWidget(context) {
  const name = 'dropped-on-the-widget.bin'
  const bytes = randomBytes(300_000)
  await bridgeInvoke(socket, 'db:devices:upsert', [offlineDevice])
  await bridgeInvoke(socket, 'open-float-widget', [{ theme: 'light' }])
  const page = await openWindowPage(context, 'floatWidget')
  await page.locator('[data-test="orb"]').click()
  await page.locator('[data-test="panel"]').waitFor(long)
  const card = page.locator(`.card[data-device="${peerId}"]:not(.offline)`)
  if (!(await step('B\'s card never showed online in the widget', () => card.waitFor(long)))) return
  // The file as a browser drops it: its bytes and name, no path.
  await card.evaluate((element, { name, base64 }) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))
    const transfer = new DataTransfer()
    transfer.items.add(new File([bytes], name))
    for (const type of ['dragover', 'drop']) {
      element.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }))
    }
  }, { name, base64: bytes.toString('base64') })
  await step('the dropped file never reached B identical', () =>
    waitFor('B never held the file', () => existsSync(received) && readFileSync(received).equals(bytes), 45_000),
  )
  await step('the card never showed the send as done', () => card.locator('.badge.ok').waitFor({ timeout: 15_000 }))
  await step('the offline card\'s menu', () => offlineCardMenu(context, page))
}

// A device bound once and not heard of since: its card in the widget is offline.
const offlineDevice = { id: 'window-test-offline', name: 'Offline tablet', type: 'tablet', platform: 'android', status: 'offline', ip: '10.255.0.9', lastSeen: 1000 }

// The widget's menus are the desktop's own; through the page server the program takes the user's
// choice from the answers queued through the bridge. An offline card keeps its menu, and its "设备详情" opens that device's details window.
async function offlineCardMenu(context, widget) {
  const card = widget.locator(`.card.offline[data-device="${offlineDevice.id}"]`)
  await card.waitFor(long)
  const detailsOpen = async () => {
    const { text } = await bridge(socket, 'GET', '/windows')
    return JSON.parse(text).some((window) => window.label === `deviceDetails_${offlineDevice.id}`)
  }
  const queued = await bridge(socket, 'POST', '/shell/dialog-answers', JSON.stringify(['details']))
  if (queued.status !== 200) throw new Error(`the menu answer was refused: ${queued.status} ${queued.text}`)
  // The pointer's own right click: the card is marked disabled, which the locator's click refuses.
  const box = await card.boundingBox()
  await widget.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' })
  await waitFor('the details window never opened', detailsOpen, 30_000)
  const details = await openWindowPage(context, `deviceDetails_${offlineDevice.id}`)
  await details.locator('[data-test="title"]', { hasText: offlineDevice.name }).waitFor(long)
  await details.locator('[data-test="ip"]', { hasText: offlineDevice.ip }).waitFor(long)
  await details.close()
}

async function imagePreview(context, main) {
  // The favorite dialog goes, as a user would close it: by its cancel button.
  await main.bringToFront()
  await main.locator('.favorite-dialog__cancel').click(long)
  await step('the favorite dialog never closed', () => main.locator('.favorite-dialog').waitFor({ state: 'hidden', ...long }))
  const first = main.locator('.chat-msg .chat-image').first()
  if (!(await step('the chat never showed its images', () => first.waitFor(long)))) return
  await first.click()
  const page = await openWindowPage(context, 'imagePreview')
  const name = page.locator('[data-test="name"]')
  await step('the preview never showed the clicked image', () => name.filter({ hasText: images[0] }).waitFor(long))
  await step('the preview never loaded the image', () =>
    page.waitForFunction(() => document.querySelector('[data-test="image"]')?.naturalWidth === 24, null, long),
  )
  await page.locator('[data-test="next"]').click()
  await step('"next" never stepped to the chat\'s second image', () => name.filter({ hasText: images[1] }).waitFor(long))
  await page.waitForFunction(() => document.querySelector('[data-test="image"]')?.naturalWidth === 24, null, long).catch(() => {})

  const target = join(shared, 'saved-from-the-preview.png')
  const queued = await bridge(socket, 'POST', '/shell/dialog-answers', JSON.stringify([target]))
  if (queued.status !== 200) failures.push(`the dialog answer was refused: ${queued.status} ${queued.text}`)
  await page.locator('[data-test="save-as"]').click()
  await step('"save as" never wrote the image where the dialog said', () =>
    waitFor('no PNG at the chosen path', () => {
      if (!existsSync(target)) return false
      const saved = readFileSync(target)
      return saved.length > 24 && saved.subarray(1, 4).toString('ascii') === 'PNG' && saved.readUInt32BE(16) === 24
    }, 30_000),
  )
}

await runInChromium(role, failures, async (context) => {
  await chatMessages()
  const main = await context.newPage()
  main.on('pageerror', (error) => failures.push(`main: page error: ${error.message}`))
  main.on('console', (message) => message.type() === 'error' && console.log(`main: console: ${message.text()}`))
  await declineShortcutOffer(main)
  await main.goto(`${fullUrl()}&window=main#/chat?deviceId=${encodeURIComponent(peerId)}`, { waitUntil: 'load' })
  if (!(await step('the chat never showed B\'s note', () => main.locator('.chat-msg', { hasText: 'first words' }).waitFor(long)))) return
  await step('the Markdown editor', () => editor(context, main))
  await step('the float widget', () => floatWidget(context))
  await step('the image preview', () => imagePreview(context, main))
})
