// The end both sides of a paired browser test share: chromium on a fresh profile, `run` with it,
// then the failed checks printed and the process ended with 1 when there were any, 0 otherwise.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'

export async function runInChromium(role, failures, run) {
  const profile = mkdtempSync(join(tmpdir(), 'ombrelin-chromium-'))
  let context
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    })
    await run(context)
  } catch (error) {
    failures.push(`${role}: the run failed: ${error?.stack ?? error}`)
  } finally {
    if (failures.length > 0) await printOpenDialogs(role, context)
    await context?.close().catch(() => {})
    rmSync(profile, { recursive: true, force: true })
  }
  for (const failure of failures) console.log(failure)
  console.log(failures.length === 0 ? `${role}: all checks passed` : `${role}: ${failures.length} checks failed`)
  process.exit(failures.length === 0 ? 0 : 1)
}

// What a failed run leaves on screen: the text of every dialog still open, page by page, since an
// unexpected dialog is what most often stands in a step's way.
async function printOpenDialogs(role, context) {
  for (const page of context?.pages() ?? []) {
    const texts = await page
      .locator('.el-dialog:visible, .el-message-box:visible')
      .allInnerTexts()
      .catch(() => [])
    for (const text of texts) console.log(`${role}: a dialog open on ${page.url()}: ${text.replace(/\s+/g, ' ').slice(0, 300)}`)
  }
}

// The steps of one side: `step` runs an action and notes its failure by name (the steps after it
// still run when they do not depend on it); `signal` and `waitForSignal` pass named marks through
// SHARED, the folder both sides see. A run that hangs fails after `seconds`.
export function sideSteps(role, failures, shared, seconds) {
  setTimeout(() => {
    for (const failure of failures) console.log(failure)
    console.log(`${role}: the browser test did not finish within ${seconds} s`)
    process.exit(1)
  }, seconds * 1000).unref()
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  return {
    sleep,
    async step(what, action) {
      try {
        await action()
        return true
      } catch (error) {
        failures.push(`${role}: ${what}: ${error?.message ?? error}`)
        return false
      }
    },
    signal: (name, text = '') => writeFileSync(join(shared, name), text),
    async waitForSignal(name, timeoutMs = 60_000) {
      for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(100)) {
        if (existsSync(join(shared, name))) return readFileSync(join(shared, name), 'utf8')
      }
      throw new Error(`the other side never signalled ${name}`)
    },
  }
}
