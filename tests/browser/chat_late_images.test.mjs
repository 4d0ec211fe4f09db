// The chat view keeps to the bottom of a conversation whose images arrive late, as a user opens it:
// the main page in Debian's chromium through the instance's page server, on the chat route of a
// device whose stored history holds more image messages than one page draws (so older ones exist),
// stored first through the bridge. Run inside the instance's network namespace:
//   ROLE=a URL_FILE=<page-server.url> BRIDGE=<bridge socket> SHARED=<a folder> node chat_late_images.test.mjs
// Every image is held back until the list has made its first scroll to the bottom, and then given
// at once: the images grow the list while the view follows its bottom, and the view must end at
// the bottom with the newest images drawn. Prints the failed checks and ends with 1 then; 0 when
// all passed.
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { bridgeInvoke, png } from './lab.mjs'
import { runInChromium, sideSteps } from './paired_run.mjs'

const { ROLE: role, URL_FILE: urlFile, BRIDGE: socket, SHARED: shared } = process.env
const peerId = 'late-images-peer'
const imageCount = 36
const newestImages = 4
const long = { timeout: 60_000 }

const failures = []
const { step } = sideSteps(role, failures, shared, 150)

// The device and its history of received images, oldest first, a minute apart.
async function storeHistory() {
  await bridgeInvoke(socket, 'db:devices:upsertBatch', [[{ id: peerId, name: 'Late Images', type: 'computer', platform: 'linux', ip: '10.255.255.1', port: 38888 }]])
  const start = Date.now() - imageCount * 60_000
  const messages = Array.from({ length: imageCount }, (_, index) => {
    const name = `late-${index}.png`
    const path = join(shared, name)
    const bytes = png(240, 180, [40 + index * 5, 120, 200])
    writeFileSync(path, bytes)
    return { id: `late-${String(index).padStart(3, '0')}`, deviceId: peerId, deviceName: 'Late Images', direction: 'receive', timestamp: start + index * 60_000, type: 'file', content: name, filePath: path, mimeType: 'image/png', fileSize: bytes.length, transferId: `late-transfer-${index}`, transferStatus: 'completed' }
  })
  await bridgeInvoke(socket, 'db:chat:addMessages', [messages])
}

// Notes the list's first scroll away from its top (the chat view's own scroll to the bottom), and
// the times of its scrolls and image loads for a failure's report.
function watchFirstScroll() {
  window.__timeline = []
  const note = (what) => window.__timeline.length < 200 && window.__timeline.push(`${Math.round(performance.now())} ${what}`)
  document.addEventListener(
    'scroll',
    (event) => {
      const list = event.target
      if (!(list instanceof Element) || !list.classList.contains('chat-panel__list')) return
      note(`scroll to ${Math.round(list.scrollTop)} of ${list.scrollHeight}`)
      if (list.scrollTop > 0) window.__listScrolled?.()
    },
    { capture: true },
  )
  document.addEventListener('load', (event) => event.target instanceof HTMLImageElement && note('image loaded'), { capture: true })
}

await runInChromium(role, failures, async (context) => {
  if (!(await step('storing the history through the bridge', storeHistory))) return
  const page = await context.newPage()
  page.on('pageerror', (error) => failures.push(`${role}: page error: ${error.message}`))
  let release
  const scrolled = new Promise((resolve) => (release = resolve))
  let hasScrolled = false
  await page.exposeFunction('__listScrolled', () => {
    hasScrolled = true
    release()
  })
  await page.addInitScript(watchFirstScroll)
  // The page server's answer is fetched at once and handed over only after the first scroll.
  let held = 0
  await page.route(/\/shell\/file\?/, async (route) => {
    held += 1
    const response = await route.fetch()
    await scrolled
    await route.fulfill({ response })
  })
  // The page's clock (its timers, animation frames and performance.now) moves only when this
  // script moves it: from the first scroll until the images are in, no time passes for the page,
  // so its following of the bottom has the same time left on a busy machine as on a quiet one.
  await page.clock.install()
  await page.clock.pauseAt(Date.now() + 1000)
  const fullUrl = readFileSync(urlFile, 'utf8').trim()
  await page.goto(`${fullUrl}&window=main#/chat?deviceId=${encodeURIComponent(peerId)}`, { waitUntil: 'commit' })
  const listScrolled = await step('the chat list never scrolled to its bottom', async () => {
    for (const end = Date.now() + long.timeout; !hasScrolled; await page.clock.runFor(16)) {
      if (Date.now() > end) throw new Error('no scroll within 60 s')
    }
  })
  if (!listScrolled) return
  await step('the newest images were never drawn', () =>
    page.waitForFunction(
      (count) => {
        const images = [...document.querySelectorAll('.chat-panel__list img.chat-image')].slice(-count)
        return images.length === count && images.every((image) => image.complete && image.naturalWidth > 0)
      },
      newestImages,
      long,
    ),
  )
  // A second and a half for the page, longer than it follows the bottom after a change; then the
  // list must be at its bottom, within a pixel's rounding.
  await page.clock.runFor(1500)
  const ending = await page.evaluate(() => {
    const list = document.querySelector('.chat-panel__list')
    return { distance: list ? Math.round(list.scrollHeight - list.scrollTop - list.clientHeight) : -1, timeline: window.__timeline.join(', ') }
  })
  if (ending.distance < 0 || ending.distance > 2) {
    failures.push(`${role}: the view did not end at the bottom: it stopped ${ending.distance} px above it (${held} images held back): ${ending.timeline}`)
  }
  if (held < newestImages) failures.push(`${role}: only ${held} images were asked for`)
})
