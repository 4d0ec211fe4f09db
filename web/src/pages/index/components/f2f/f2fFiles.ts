// Sending files face to face: one grant per target, a history record per file, one renewal of a
// lost grant, and the message the user sees. No drawing here.
import type { TransferRecord } from '@/stores/transfers'
import { deviceCategory } from '@/utils/device'
import { mimeTypeFromName } from '@/utils/mime'
import { isBindingLost } from '@/utils/peerProtocol'
import type { F2fGrantCache, F2fTarget } from './f2fPeers'

export interface F2fFileSendDeps {
  invoke(channel: string, ...args: unknown[]): Promise<unknown>
  grants: Pick<F2fGrantCache, 'ensure' | 'drop'>
  addRecord(record: TransferRecord): void
  failRecords(ids: readonly string[], error: string): void
  // Offers the firewall help when the failure looks like a blocked connection.
  reportFailure(error: unknown, action: string): void
  // The face-to-face text of a failure code.
  describe(code: unknown): string
  now?: () => number
  random?: () => string
}

// What the user is told: a success or an error text, and for a failed file the reason after it
// (both to be translated).
export interface F2fSendOutcome {
  ok: boolean
  message: string
  reason?: string
}

interface FilesReply {
  success?: unknown
  error?: unknown
  results?: Array<{ success?: unknown; error?: unknown }>
}

const sendAction = '面对面快传发送'
const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? ''
const errorMessage = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '')
const randomPart = () => Math.random().toString(36).slice(2, 8).padEnd(6, '0')

// What every record of an item going to `target` starts as.
const sendingRecord = (target: F2fTarget, now: number) => ({
  status: 'uploading' as const,
  progress: 0,
  speed: 0,
  deviceId: target.id,
  deviceName: target.name,
  deviceType: deviceCategory(target.type),
  direction: 'send' as const,
  timestamp: new Date(now),
  isF2f: true,
})

export function f2fFileId(now: number, random: string): string {
  return `f2f-send-${now}-${random}`
}

export async function sendF2fFiles(target: F2fTarget, paths: readonly string[], deps: F2fFileSendDeps): Promise<F2fSendOutcome | undefined> {
  if (paths.length === 0) return undefined
  const now = deps.now ?? Date.now
  let token: string
  try {
    token = await deps.grants.ensure(target)
  } catch (error) {
    return { ok: false, message: errorMessage(error) || '获取授权失败' }
  }

  const ids = paths.map(() => f2fFileId(now(), (deps.random ?? randomPart)()))
  paths.forEach((path, index) => {
    const name = baseName(path) || 'unknown'
    deps.addRecord({
      ...sendingRecord(target, now()),
      id: ids[index] as string,
      type: 'file',
      name,
      mimeType: mimeTypeFromName(name),
      size: 0,
      filePath: path,
    })
  })

  const send = (grant: string) => deps.invoke('send-f2f-files', target.ip, target.port, [...paths], ids, grant) as Promise<FilesReply | null>
  try {
    let reply = await send(token)
    if (reply?.success === true) return { ok: true, message: '投送完成' }
    if (reply?.results?.some((result) => isBindingLost(result.error))) {
      deps.grants.drop(target.id)
      reply = await send(await deps.grants.ensure(target))
      if (reply?.success === true) return { ok: true, message: '投送完成' }
    }
    const failedWith = reply?.results?.find((result) => result.success !== true && result.error)?.error
    deps.reportFailure(failedWith ?? reply?.error ?? '部分文件发送失败', sendAction)
    if (failedWith === undefined) return { ok: false, message: '部分文件发送失败' }
    return { ok: false, message: '发送失败', reason: deps.describe(failedWith) || String(failedWith) }
  } catch (error) {
    deps.reportFailure(error, sendAction)
    const message = errorMessage(error) || '文件投送失败'
    deps.failRecords(ids, message)
    return { ok: false, message }
  }
}

export type F2fTextSendDeps = Omit<F2fFileSendDeps, 'failRecords'> & {
  completeRecord(id: string): void
  failRecord(id: string, error: string): void
}

interface TextReply {
  success?: unknown
  code?: unknown
  error?: unknown
}

// Sends one text with a grant, records it, and renews a lost grant once.
export async function sendF2fText(target: F2fTarget, text: string, deps: F2fTextSendDeps): Promise<F2fSendOutcome> {
  const now = deps.now ?? Date.now
  let token: string
  try {
    token = await deps.grants.ensure(target)
  } catch (error) {
    return { ok: false, message: errorMessage(error) || '获取授权失败' }
  }
  const id = `f2f-send-text-${now()}-${(deps.random ?? randomPart)()}`
  deps.addRecord({
    ...sendingRecord(target, now()),
    id,
    type: 'text',
    name: text.length > 60 ? `${text.slice(0, 60)}…` : text,
    content: text,
    size: new TextEncoder().encode(text).length,
  })
  const send = (grant: string) => deps.invoke('send-f2f-text', target.ip, target.port, text, target.id, grant, id) as Promise<TextReply | null>
  try {
    let reply = await send(token)
    if (reply?.success !== true && isBindingLost(reply?.code)) {
      deps.grants.drop(target.id)
      reply = await send(await deps.grants.ensure(target))
    }
    if (reply?.success === true) {
      deps.completeRecord(id)
      return { ok: true, message: '文本已成功投送' }
    }
    deps.reportFailure(reply?.error ?? reply?.code ?? '文本发送失败', sendAction)
    const code = typeof reply?.code === 'string' ? reply.code : ''
    const message = (code && deps.describe(code)) || errorMessage(reply?.error) || '文本发送失败'
    deps.failRecord(id, message)
    return { ok: false, message }
  } catch (error) {
    deps.reportFailure(error, sendAction)
    const message = errorMessage(error) || '文本发送失败'
    deps.failRecord(id, message)
    return { ok: false, message }
  }
}
