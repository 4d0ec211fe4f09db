// Helpers the browser tests share.
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { request } from 'node:http'
import { join } from 'node:path'
import { deflateSync } from 'node:zlib'

// One request to the program's Unix-socket bridge: its status and body text.
export function bridge(socketPath, method, path, body = '') {
  return new Promise((resolve, reject) => {
    const req = request({ socketPath, method, path, headers: { 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      let text = ''
      res.on('data', (chunk) => (text += chunk))
      res.on('end', () => resolve({ status: res.statusCode, text }))
    })
    req.on('error', reject)
    req.end(body)
  })
}

// Debian's chromium, headless, with nothing of its own reaching the network.
export const chromiumOptions = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
}

// The checks of one run: `check` notes what failed; `finish` prints it and ends the process, 0 when
// nothing failed. A run that hangs fails after `seconds`.
export function checks(seconds = 120) {
  const failures = []
  const finish = () => {
    for (const failure of failures) console.log(failure)
    console.log(failures.length === 0 ? 'all checks passed' : `${failures.length} checks failed`)
    process.exit(failures.length === 0 ? 0 : 1)
  }
  setTimeout(() => {
    failures.push(`the browser test did not finish within ${seconds} s`)
    finish()
  }, seconds * 1000).unref()
  return { failures, check: (ok, what) => void (ok || failures.push(what)), finish }
}

// Signals between the sides of a lab run: empty files in a folder all of them see.
export function signalsIn(folder) {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  return {
    signal: (name) => writeFileSync(join(folder, name), ''),
    async waitForSignal(name, timeoutMs = 90_000) {
      for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(100)) {
        if (existsSync(join(folder, name))) return
      }
      throw new Error(`the other side never signalled ${name}`)
    },
  }
}

// A fresh home has no desktop shortcut, so the main page's start-up offers one; a user turns it down.
// On a slow machine a press may come too soon or the offer may already be closing; the handler
// then runs again at the next action rather than waiting for an offer that stays.
export function declineShortcutOffer(page) {
  return page.addLocatorHandler(
    page.locator('.el-dialog', { hasText: /Create Shortcut|创建快捷方式/ }),
    async (dialog) => {
      await dialog.locator('.app-dialog-actions .el-button').first().click({ timeout: 15_000 }).catch(() => {})
      await dialog.waitFor({ state: 'hidden', timeout: 15_000 }).catch(() => {})
    },
    { noWaitAfter: true },
  )
}

// Calls an ipc_invoke channel through the bridge, as the window "main" does; the reply or a throw.
export async function bridgeInvoke(socketPath, channel, args = []) {
  const { status, text } = await bridge(socketPath, 'POST', '/invoke', JSON.stringify({ channel, args }))
  const body = JSON.parse(text)
  if (status !== 200 || 'error' in body) throw new Error(`${channel}: ${body.error ?? status}`)
  return body.ok
}

// A small PNG of one colour.
export function png(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (bytes) => {
    let c = 0xffffffff
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
    const length = Buffer.alloc(4)
    length.writeUInt32BE(data.length)
    const sum = Buffer.alloc(4)
    sum.writeUInt32BE(crc(body))
    return Buffer.concat([length, body, sum])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8)
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())])
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)))
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))])
}

// The main page on the chat route of `peerId`, its conversation on screen; the page's errors go to
// `failures` under `role`.
export async function openChatRoute(context, { urlFile, peerId, role, failures, timeout }) {
  const fullUrl = readFileSync(urlFile, 'utf8').trim()
  const page = await context.newPage()
  page.on('pageerror', (error) => failures.push(`${role}: page error: ${error.message}`))
  await declineShortcutOffer(page)
  await page.goto(`${fullUrl}&window=main#/chat?deviceId=${encodeURIComponent(peerId)}`, { waitUntil: 'load' })
  await page.locator(`.chat-view__row.is-selected[data-device-id="${peerId}"]`).waitFor({ timeout })
  await page.locator('.chat-panel__textarea').waitFor({ timeout })
  return page
}
