// The page stores across the wire: two instances on two lab hosts, each main page opened in
// Debian's chromium through its own instance's page server. Run once per host, inside its
// network namespace, at the same time:
//   ROLE=receiver|sender URL_FILE=<page-server.url> BRIDGE=<bridge.sock> SHARED=<folder both see>
//   PEER_ID=<the other device's id> [FILE=<file the sender sends>] node stores.test.mjs
// The sender types a chat message into its chat store and sends a file through its transfer
// service; the receiver sees both arrive in its stores, the message in its database and the file
// identical. Prints the failed checks and ends with 1 then; 0 when all passed.
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { request } from 'node:http'
import { join } from 'node:path'
import { runInChromium } from './paired_run.mjs'

const { ROLE: role, URL_FILE: urlFile, BRIDGE: bridgeSocket, SHARED: shared, PEER_ID: peerId, FILE: file } = process.env
const messageId = 'msg-lab-stores-1'
const messageText = 'hello from the sender 你好'

const failures = []
const check = (ok, what) => {
  if (!ok) failures.push(`${role}: ${what}`)
}
setTimeout(() => {
  for (const failure of failures) console.log(failure)
  console.log(`${role}: the browser test did not finish within 150 s`)
  process.exit(1)
}, 150_000).unref()

function bridge(channel, args = []) {
  const body = JSON.stringify({ channel, args })
  return new Promise((resolve, reject) => {
    const req = request(
      { socketPath: bridgeSocket, method: 'POST', path: '/invoke', headers: { 'Content-Length': Buffer.byteLength(body) } },
      (res) => {
        let text = ''
        res.on('data', (chunk) => (text += chunk))
        res.on('end', () => resolve(JSON.parse(text)))
      },
    )
    req.on('error', reject)
    req.end(body)
  })
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
async function waitForFile(name, timeoutMs = 60_000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(100)) {
    if (existsSync(join(shared, name))) return true
  }
  return false
}

// The main page with its stores started, and a recorder of every state each transfer record
// goes through.
async function openMain(context) {
  const fullUrl = readFileSync(urlFile, 'utf8').trim()
  const page = await context.newPage()
  page.on('pageerror', (error) => failures.push(`${role}: page error: ${error.message}`))
  await page.goto(`${fullUrl}&window=main`, { waitUntil: 'load' })
  await page.waitForFunction(() => document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia?._s.has('transferService'))
  await page.evaluate(async () => {
    const stores = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s
    window.__stores = stores
    await Promise.all(['chat', 'transfers', 'devices'].map((id) => stores.get(id).started))
    window.__seen = {}
    setInterval(() => {
      for (const record of stores.get('transfers').transfers) {
        const states = (window.__seen[record.id] ??= [])
        const state = `${record.status}:${record.progress}`
        if (states.at(-1) !== state) states.push(state)
      }
    }, 10)
  })
  return page
}

// True when the record ran with a progress between 0 and 100 before it completed.
function showedProgress(states) {
  const running = states.filter((state) => /^(uploading|downloading):/.test(state))
  return running.some((state) => {
    const progress = Number(state.split(':')[1])
    return progress > 0 && progress < 100
  }) && states.at(-1)?.startsWith('completed:')
}

async function sender(page) {
  check(await waitForFile('receiver-ready'), 'the receiver never got ready')
  const sent = await page.evaluate(
    async ({ peerId, messageId, messageText }) => {
      const chat = window.__stores.get('chat')
      const devices = window.__stores.get('devices')
      const peer = devices.boundDevices.find((device) => device.id === peerId)
      if (!peer) return { error: `the peer is not bound: ${JSON.stringify(devices.boundDevices)}` }
      const message = { id: messageId, type: 'text', content: messageText, deviceId: peerId, deviceName: peer.name, direction: 'send', timestamp: new Date(), sendStatus: 'sending' }
      chat.addMessage(message)
      const reply = await window.electron.ipcRenderer.invoke('send-chat-message', {
        targetIP: peer.ip,
        targetPort: peer.port ?? 38888,
        message: { id: messageId, type: 'text', content: messageText, timestamp: message.timestamp.getTime() },
      })
      chat.updateMessageSendStatus(messageId, peerId, reply?.success ? 'sent' : 'failed', reply?.error)
      return { reply, status: chat.getMessages(peerId).at(-1)?.sendStatus }
    },
    { peerId, messageId, messageText },
  )
  check(sent.status === 'sent', `the chat message was not sent: ${JSON.stringify(sent)}`)

  const ids = await page.evaluate(
    async ({ file, peerId }) => window.__stores.get('transferService').sendFilesByPath([file], peerId),
    { file, peerId },
  )
  check(Array.isArray(ids) && ids.length === 1, `sendFilesByPath gave ${JSON.stringify(ids)}`)
  const done = await page
    .waitForFunction((id) => window.__seen[id]?.at(-1)?.startsWith('completed:'), ids[0], { timeout: 60_000 })
    .then(() => true)
    .catch(() => false)
  const states = await page.evaluate((id) => window.__seen[id] ?? [], ids[0])
  check(done && showedProgress(states), `the sender's record went ${JSON.stringify(states)}`)
  writeFileSync(join(shared, 'sender-done'), ids[0])
}

async function receiver(page) {
  writeFileSync(join(shared, 'receiver-ready'), '')
  const arrived = await page
    .waitForFunction(({ peerId, messageId }) => window.__stores.get('chat').getMessages(peerId).some((m) => m.id === messageId), { peerId, messageId }, { timeout: 60_000 })
    .then(() => true)
    .catch(() => false)
  const message = await page.evaluate(({ peerId, messageId }) => window.__stores.get('chat').getMessages(peerId).find((m) => m.id === messageId) ?? null, { peerId, messageId })
  check(arrived && message?.content === messageText && message?.direction === 'receive', `the chat store holds ${JSON.stringify(message)}`)
  const unread = await page.evaluate((peerId) => window.__stores.get('chat').getUnreadCount(peerId), peerId)
  check(unread === 1, `the unread count is ${unread}`)
  let stored = []
  for (let attempt = 0; attempt < 50 && !stored.some((m) => m.id === messageId); attempt++, await sleep(100)) {
    const all = await bridge('db:chat:getAll')
    stored = all.ok?.[peerId] ?? []
  }
  check(stored.some((m) => m.id === messageId && m.content === messageText), `the database holds ${JSON.stringify(stored)}`)

  check(await waitForFile('sender-done', 90_000), 'the sender never finished')
  const id = readFileSync(join(shared, 'sender-done'), 'utf8')
  const done = await page
    .waitForFunction((id) => window.__seen[id]?.at(-1)?.startsWith('completed:'), id, { timeout: 30_000 })
    .then(() => true)
    .catch(() => false)
  const states = await page.evaluate((id) => window.__seen[id] ?? [], id)
  check(done && showedProgress(states), `the receiver's record went ${JSON.stringify(states)}`)
  const record = await page.evaluate((id) => window.__stores.get('transfers').getTransferById(id) ?? null, id)
  check(record?.direction === 'receive' && record?.deviceId === peerId, `the received record is ${JSON.stringify(record)}`)
  const digest = (path) => createHash('sha256').update(readFileSync(path)).digest('hex')
  const expected = readFileSync(join(shared, 'sha256'), 'utf8').trim()
  check(typeof record?.filePath === 'string' && existsSync(record.filePath) && digest(record.filePath) === expected, `the file at ${record?.filePath} differs`)
}

await runInChromium(role, failures, async (context) => {
  const page = await openMain(context)
  if (role === 'sender') await sender(page)
  else await receiver(page)
})
