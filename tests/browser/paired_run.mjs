// The end both sides of a paired browser test share: chromium on a fresh profile, `run` with it,
// then the failed checks printed and the process ended with 1 when there were any, 0 otherwise.
import { mkdtempSync, rmSync } from 'node:fs'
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
    await context?.close().catch(() => {})
    rmSync(profile, { recursive: true, force: true })
  }
  for (const failure of failures) console.log(failure)
  console.log(failures.length === 0 ? `${role}: all checks passed` : `${role}: ${failures.length} checks failed`)
  process.exit(failures.length === 0 ? 0 : 1)
}
