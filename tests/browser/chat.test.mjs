// The chat view across the wire, used as a user uses it: two instances on two lab hosts, each main
// page opened in Debian's chromium through its own instance's page server, each on the chat route
// of the other device. Run once per host, inside its network namespace, at the same time:
//   ROLE=a|b URL_FILE=<page-server.url> SHARED=<folder both see> PEER_ID=<the other device's id>
//   node chat.test.mjs
// A types a message and presses Enter; B's chat view and the chat pop-up B opened for A (its page
// opened through B's page server as its window would load it) show it. A recalls it from the message's
// context menu; it goes on both. A sends a self-destructing message (10 s); it shows on both and
// then goes on both. A drops an image on its chat input and sends it from the confirmation; B's
// chat view draws it. Prints the failed checks and ends with 1 then; 0 when all passed.
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { openChatRoute } from './lab.mjs'
import { runInChromium, sideSteps } from './paired_run.mjs'

const { ROLE: role, URL_FILE: urlFile, SHARED: shared, PEER_ID: peerId } = process.env
const plainText = 'hello from A through the chat view 你好'
const burningText = 'this one burns after ten seconds'
const imageName = 'dropped-on-the-chat.png'
const long = { timeout: 60_000 }

const failures = []
const { step, signal, waitForSignal } = sideSteps(role, failures, shared, 170)

// The main page on the chat route of the peer, its conversation on screen.
async function openChat(context) {
  const page = await openChatRoute(context, { urlFile, peerId, role, failures, timeout: long.timeout })
  await recordShownMessages(page)
  return page
}

// Notes every message the view ever draws, with its kinds, as it is drawn: a self-destructing
// message may have come and gone before a step that was held up (by a dialog, by a busy machine)
// looks for it.
async function recordShownMessages(page) {
  await page.evaluate(() => {
    window.__shownMessages = []
    const note = () => {
      for (const element of document.querySelectorAll('.chat-msg')) {
        const kinds = [...element.classList].filter((name) => name.startsWith('chat-msg--')).map((name) => name.slice(10))
        const text = element.textContent ?? ''
        if (!window.__shownMessages.some((shown) => shown.text === text && shown.kinds.join() === kinds.join())) window.__shownMessages.push({ text, kinds })
      }
    }
    note()
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['class'] })
  })
}

// Waits until the view has drawn a message with `text` of `kind`, now or before.
const wasShown = (page, text, kind) =>
  page.waitForFunction(([text, kind]) => window.__shownMessages?.some((shown) => shown.text.includes(text) && shown.kinds.includes(kind)), [text, kind], long)

// The message with `text` on screen; `kind` narrows it (send, receive, burn).
const message = (page, text, kind) => page.locator(kind ? `.chat-msg.chat-msg--${kind}` : '.chat-msg', { hasText: text })

// Types into the chat input once the peer shows online (the send button enables) and sends with Enter.
async function typeAndSend(page, text) {
  const input = page.locator('.chat-panel__textarea')
  await input.fill(text)
  await page.waitForFunction(() => document.querySelector('.chat-panel__send')?.disabled === false, null, long)
  await input.press('Enter')
}

// A PNG drawn by the page itself, written where the program can read it.
async function writeImage(page) {
  const dataUrl = await page.evaluate(() => {
    const canvas = document.createElement('canvas')
    canvas.width = 64
    canvas.height = 48
    const context = canvas.getContext('2d')
    context.fillStyle = '#0066ff'
    context.fillRect(0, 0, 64, 48)
    context.fillStyle = '#ffcc00'
    context.fillRect(16, 12, 32, 24)
    return canvas.toDataURL('image/png')
  })
  const path = join(shared, imageName)
  writeFileSync(path, Buffer.from(dataUrl.split(',')[1], 'base64'))
  return path
}

// Drops the file at `path` on the chat input as a desktop shell hands a drop to the page: a File
// that carries its absolute path.
async function dropFile(page, path) {
  const bytes = readFileSync(path).toString('base64')
  const dataTransfer = await page.evaluateHandle(
    ({ path, name, bytes }) => {
      const file = new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name, { type: 'image/png' })
      Object.defineProperty(file, 'path', { value: path })
      const transfer = new DataTransfer()
      transfer.items.add(file)
      return transfer
    },
    { path, name: imageName, bytes },
  )
  const target = page.locator('.chat-panel__textarea')
  for (const type of ['dragenter', 'dragover', 'drop']) await target.dispatchEvent(type, { dataTransfer })
}

async function a(page) {
  await waitForSignal('b-ready')
  const sent = await step('typing a message and pressing Enter', async () => {
    await typeAndSend(page, plainText)
    await message(page, plainText, 'send').waitFor(long)
  })
  if (sent) {
    await step('B never showed the message', () => waitForSignal('b-saw-message'))
    await step('recalling the message from its context menu', async () => {
      await message(page, plainText).click({ button: 'right' })
      await page.locator('.chat-menu__item[data-choice="recall"]').click(long)
      await page.locator('.app-dialog-actions .el-button--danger').click(long)
      await message(page, plainText).waitFor({ state: 'detached', ...long })
    })
  }
  signal('a-recalled')
  await step('sending a self-destructing message', async () => {
    await page.locator('.chat-panel__burn-switch').click()
    await page.locator('.chat-panel__burn-choice.is-active', { hasText: '10' }).waitFor(long)
    await typeAndSend(page, burningText)
    await wasShown(page, burningText, 'burn')
  })
  await step('the self-destructing message never went on A', () => message(page, burningText).waitFor({ state: 'detached', ...long }))
  await step('dropping an image on the chat input and sending it', async () => {
    await dropFile(page, await writeImage(page))
    await page.locator('.paste-confirm__send').click(long)
    const sentImage = page.locator('.chat-msg--send', { has: page.locator('.chat-msg__image') })
    await sentImage.waitFor(long)
    // Drawn from the file once its transfer completed, no longer as progress.
    await sentImage.locator('.chat-msg__image:not(.is-progress)').waitFor({ state: 'attached', ...long }).catch(async (error) => {
      throw new Error(`${error.message}; the message: ${await sentImage.first().innerHTML()}`)
    })
  })
  signal('a-sent-image')
  await waitForSignal('b-done', 90_000).catch((error) => failures.push(`${role}: ${error.message}`))
}

// The pop-up B's user opens with a double click on A's row, its page loaded for its window.
async function openPopup(context, page) {
  await page.locator(`.chat-view__row[data-device-id="${peerId}"]`).dblclick()
  const popup = await context.newPage()
  popup.on('pageerror', (error) => failures.push(`${role}: pop-up page error: ${error.message}`))
  const fullUrl = readFileSync(urlFile, 'utf8').trim()
  await popup.goto(`${fullUrl}&window=${encodeURIComponent(`chatPopup_${peerId}`)}`, { waitUntil: 'load' })
  await popup.locator('.chat-popup .chat-panel__textarea').waitFor(long)
  return popup
}

async function b(page, context) {
  let popup
  await step('opening the chat pop-up', async () => {
    popup = await openPopup(context, page)
  })
  signal('b-ready')
  await step('the message never showed in B\'s chat view', async () => {
    await message(page, plainText, 'receive').waitFor(long)
  })
  if (popup) await step('the message never showed in B\'s pop-up', () => message(popup, plainText, 'receive').waitFor(long))
  signal('b-saw-message')
  await waitForSignal('a-recalled', 90_000)
  await step('the recalled message stayed on B', () => message(page, plainText).waitFor({ state: 'detached', ...long }))
  await step('the self-destructing message never showed on B', () => wasShown(page, burningText, 'burn'))
  await step('the self-destructing message never went on B', () => message(page, burningText).waitFor({ state: 'detached', ...long }))
  await waitForSignal('a-sent-image', 90_000).catch((error) => failures.push(`${role}: ${error.message}`))
  await step('the dropped image was never drawn in B\'s chat view', () =>
    page.waitForFunction(
      () => [...document.querySelectorAll('.chat-msg--receive img.chat-image')].some((image) => image.complete && image.naturalWidth === 64),
      null,
      long,
    ),
  )
  signal('b-done')
}

await runInChromium(role, failures, async (context) => {
  const page = await openChat(context)
  if (role === 'a') await a(page)
  else await b(page, context)
})
