// Helpers the browser tests share.
import { existsSync, writeFileSync } from 'node:fs'
import { request } from 'node:http'
import { join } from 'node:path'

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

