// A file resent from the chat view picks up where the first try stopped, used as a user uses it:
// A's main page in Debian's chromium on the chat route of B. Run for A only, inside A's network
// namespace, while the lab test stops and restarts B:
//   ROLE=a URL_FILE=<page-server.url> SHARED=<folder both see> PEER_ID=<B's id> FILE=<path>
//   node chat_resend.test.mjs
// Once B shows online (signal "a-ready") the lab hands FILE to A's chat view as a chat pop-up does
// ("chat-popup-send-files"); the message shows (signal "a-sending"); the lab kills B midway; the
// message shows its failure mark once A has given up (signal "a-failed"); the lab starts B again
// (signal "b-restarted"); A clicks the mark and confirms the resend once B shows online; the
// message ends completed (signal "a-resent"). The lab checks that only the missing chunks
// travelled. Prints the failed checks and ends with 1 then; 0 when all passed.
import { basename } from 'node:path'
import { openChatRoute } from './lab.mjs'
import { runInChromium, sideSteps } from './paired_run.mjs'

const { ROLE: role, URL_FILE: urlFile, SHARED: shared, PEER_ID: peerId, FILE: file } = process.env
const name = basename(file)
const long = { timeout: 90_000 }

const failures = []
const { step, signal, waitForSignal } = sideSteps(role, failures, shared, 280)

const openChat = (context) => openChatRoute(context, { urlFile, peerId, role, failures, timeout: long.timeout })

const online = (page) => page.locator(`.chat-view__row[data-device-id="${peerId}"] .chat-view__dot.is-online`).waitFor(long)

const sentFile = (page) => page.locator('.chat-msg--send', { hasText: name })

await runInChromium(role, failures, async (context) => {
  const page = await openChat(context)
  await step('B never showed online', () => online(page))
  signal('a-ready')
  const sending = await step('the file a pop-up asked to send never showed in the chat view', () => sentFile(page).waitFor(long))
  signal('a-sending')
  if (!sending) return
  const mark = sentFile(page).locator('.send-failed-icon.is-clickable')
  const failed = await step('the send B left midway never showed its failure mark', () => mark.waitFor(long))
  signal('a-failed')
  if (!failed) return
  await waitForSignal('b-restarted', 180_000).catch((error) => failures.push(`${role}: ${error.message}`))
  await step('resending the failed file from its failure mark', async () => {
    await online(page)
    await mark.click()
    // The page follows the browser's language: the confirmation reads in Chinese or in English.
    await page.locator('.app-dialog-actions .el-button--primary', { hasText: /重新发送|Resend/ }).click(long)
    await sentFile(page).locator('.send-failed-icon').waitFor({ state: 'detached', ...long })
    await page.waitForFunction(
      (wanted) => [...document.querySelectorAll('.chat-msg--send')].some((item) => item.textContent.includes(wanted) && item.querySelector('.chat-msg__ok')),
      name,
      long,
    )
  })
  signal('a-resent')
})
