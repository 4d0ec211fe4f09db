// One measured opening of the chat route in Debian's chromium, through the page server named by
// URL_FILE, on the conversation with DEVICE_ID whose newest message is NEWEST_ID. Prints one JSON
// line: the time from opening the route to the newest 30 messages painted, the JS heap after a
// collection then, the time until the chat store has the whole history in (it reads the rest after
// the first paint), the JS heap after a collection then, and the time to draw
// SCROLL_BACK older messages by scrolling up (page by page as a user does), with the number of
// messages that took.
import { readFileSync, mkdtempSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const { URL_FILE: urlFile, DEVICE_ID: deviceId, NEWEST_ID: newestId, BROWSER_TESTS: browserTests } = process.env
const scrollBack = Number(process.env.SCROLL_BACK ?? 300)
const { chromium } = createRequire(join(browserTests, 'package.json'))('playwright-core')

// Resolves with the time since the navigation began once the newest message and 30 messages are in
// the list and a frame with them has been drawn; and, as a second promise, once the chat store logs
// that the whole history is in.
function markFirstPaint(newest) {
  window.__historyLoaded = new Promise((resolve) => {
    const log = console.log
    console.log = (...args) => {
      if (args[0] === '[ChatStore] History loaded') resolve(performance.now())
      log.apply(console, args)
    }
  })
  window.__chatPainted = new Promise((resolve) => {
    const check = () => {
      if (!document.querySelector(`[data-msg-id="${newest}"]`) || document.querySelectorAll('.chat-msg').length < 30) return
      observer.disconnect()
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now())))
    }
    const observer = new MutationObserver(check)
    observer.observe(document, { childList: true, subtree: true })
  })
}

// Scrolls the list to its top until `wanted` more messages are drawn or the history has no more;
// answers the time taken and the messages drawn.
async function scrollUp(wanted) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
  const box = document.querySelector('.chat-panel__list')
  const drawn = () => document.querySelectorAll('.chat-msg').length
  const first = drawn()
  const start = performance.now()
  while (drawn() - first < wanted && document.querySelector('.chat-panel__more')) {
    box.scrollTop = 0
    await frame()
  }
  await frame()
  return { ms: performance.now() - start, messages: drawn() - first }
}

const profile = mkdtempSync(join(tmpdir(), 'ombrelin-bench-chat-'))
let context
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })
  const page = context.pages()[0] ?? (await context.newPage())
  await page.addInitScript(markFirstPaint, newestId)
  const fullUrl = readFileSync(urlFile, 'utf8').trim()
  await page.goto(`${fullUrl}&window=main#/chat?deviceId=${encodeURIComponent(deviceId)}`, { waitUntil: 'commit' })
  const paintMs = await page.evaluate(() => window.__chatPainted)
  const cdp = await context.newCDPSession(page)
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize
  }
  const paintHeapBytes = await heap()
  const historyMs = await page.evaluate(() => window.__historyLoaded)
  // What the history's arrival sets off (the list's updates, a search window's copy on its way
  // through the bridge) runs its course first; then, as the figure moves by half a megabyte from
  // one collection to the next with nothing on the page changing, the median of five readings.
  await page.evaluate(() => new Promise((resolve) => requestIdleCallback(resolve, { timeout: 2000 })))
  const readings = []
  for (let reading = 0; reading < 5; reading++) {
    await page.waitForTimeout(300)
    readings.push(await heap())
  }
  const heapBytes = readings.sort((a, b) => a - b)[Math.floor(readings.length / 2)]
  // The list follows the bottom for a moment after it opens; scrolling starts once that is over.
  await page.waitForTimeout(1000)
  const scrolled = await page.evaluate(scrollUp, scrollBack)
  console.log(JSON.stringify({ paintMs, paintHeapBytes, historyMs, heapBytes, scrollMs: scrolled.ms, scrolledMessages: scrolled.messages }))
} finally {
  await context?.close().catch(() => {})
  rmSync(profile, { recursive: true, force: true })
}
