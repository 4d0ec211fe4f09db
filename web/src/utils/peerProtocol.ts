// The page side of the peer protocol's vocabulary: the peer service's error codes, the texts the
// pages show for them, and the comparable form of a peer address. No state, no calls.
import { translateText, type TranslationKey } from '@/i18n/useLanguage'

// The port a peer listens on when its record names none.
export const defaultPeerPort = 38888

export const PeerErrorCode = {
  AUTH_MISSING_HEADERS: 'AUTH_MISSING_HEADERS',
  AUTH_UNKNOWN_DEVICE: 'AUTH_UNKNOWN_DEVICE',
  AUTH_INVALID_SIGNATURE: 'AUTH_INVALID_SIGNATURE',
  AUTH_INVALID_BODY_HASH: 'AUTH_INVALID_BODY_HASH',
  AUTH_CLOCK_SKEW: 'AUTH_CLOCK_SKEW',
  AUTH_REPLAYED_NONCE: 'AUTH_REPLAYED_NONCE',
  AUTH_NOT_BOUND: 'AUTH_NOT_BOUND',
  AUTH_REVOKED: 'AUTH_REVOKED',
  AUTH_IP_MISMATCH: 'AUTH_IP_MISMATCH',
  PAIR_INVALID_CODE: 'PAIR_INVALID_CODE',
  PAIR_CODE_EXPIRED: 'PAIR_CODE_EXPIRED',
  PAIR_REJECTED: 'PAIR_REJECTED',
  PAIR_BLACKLISTED: 'PAIR_BLACKLISTED',
  PAIR_LOCKED_OUT: 'PAIR_LOCKED_OUT',
  PAIR_ALREADY_BOUND: 'PAIR_ALREADY_BOUND',
  PAIR_SESSION_NOT_FOUND: 'PAIR_SESSION_NOT_FOUND',
  PROTO_VERSION_UNSUPPORTED: 'PROTO_VERSION_UNSUPPORTED',
  PROTO_CAPABILITY_MISSING: 'PROTO_CAPABILITY_MISSING',
  PROTO_BAD_REQUEST: 'PROTO_BAD_REQUEST',
  PROTO_UNSUPPORTED_MEDIA: 'PROTO_UNSUPPORTED_MEDIA',
  TRANSFER_NOT_FOUND: 'TRANSFER_NOT_FOUND',
  TRANSFER_ALREADY_COMPLETE: 'TRANSFER_ALREADY_COMPLETE',
  TRANSFER_CANCELLED: 'TRANSFER_CANCELLED',
  TRANSFER_SIZE_EXCEEDED: 'TRANSFER_SIZE_EXCEEDED',
  TRANSFER_CHECKSUM_MISMATCH: 'TRANSFER_CHECKSUM_MISMATCH',
  TRANSFER_RANGE_INVALID: 'TRANSFER_RANGE_INVALID',
  TRANSFER_DECLINED: 'TRANSFER_DECLINED',
  MESSAGE_TOO_LARGE: 'MESSAGE_TOO_LARGE',
  MESSAGE_DUPLICATE: 'MESSAGE_DUPLICATE',
  CLIPBOARD_DISABLED: 'CLIPBOARD_DISABLED',
  E2E_SESSION_MISSING: 'E2E_SESSION_MISSING',
  E2E_CIPHER_INIT_FAILED: 'E2E_CIPHER_INIT_FAILED',
  E2E_TAG_MISMATCH: 'E2E_TAG_MISMATCH',
  E2E_DECRYPTION_FAILED: 'E2E_DECRYPTION_FAILED',
  E2E_PLAINTEXT_REJECTED: 'E2E_PLAINTEXT_REJECTED',
  ROUTE_NOT_FOUND: 'ROUTE_NOT_FOUND',
  SHARE_NOT_FOUND: 'SHARE_NOT_FOUND',
  SHARE_EXPIRED: 'SHARE_EXPIRED',
  SHARE_INACTIVE: 'SHARE_INACTIVE',
  SHARE_APPROVAL_PENDING: 'SHARE_APPROVAL_PENDING',
  SHARE_APPROVAL_REJECTED: 'SHARE_APPROVAL_REJECTED',
  SHARE_APPROVAL_TIMEOUT: 'SHARE_APPROVAL_TIMEOUT',
  RATE_LIMITED: 'RATE_LIMITED',
  IO_DISK_FULL: 'IO_DISK_FULL',
  IO_WRITE_FAILED: 'IO_WRITE_FAILED',
  INTERNAL_ERROR: 'INTERNAL_ERROR',
} as const

export type PeerErrorCode = (typeof PeerErrorCode)[keyof typeof PeerErrorCode]

// The codes the pages explain; the others fall back to a general text.
export const peerErrorTexts: Partial<Record<PeerErrorCode, TranslationKey>> = {
  AUTH_UNKNOWN_DEVICE: '对方不认识本设备，请重新配对',
  AUTH_NOT_BOUND: '对方未绑定本设备，请重新配对',
  AUTH_REVOKED: '对方已解除与本设备的绑定',
  AUTH_IP_MISMATCH: '身份验证失败：该地址上的设备不是要找的设备',
  PROTO_VERSION_UNSUPPORTED: '对方版本不兼容，请升级到最新版本',
  PROTO_BAD_REQUEST: '请求格式错误',
  TRANSFER_CANCELLED: '传输已取消',
  TRANSFER_SIZE_EXCEEDED: '文件超出对方允许的大小限制',
  TRANSFER_CHECKSUM_MISMATCH: '文件校验失败，数据可能在传输中损坏',
  TRANSFER_DECLINED: '对方拒绝了本次传输',
  MESSAGE_TOO_LARGE: '消息内容过大',
  E2E_SESSION_MISSING: '端对端加密会话缺失，请重新配对',
  E2E_CIPHER_INIT_FAILED: '端对端加密初始化失败',
  E2E_TAG_MISMATCH: '端对端加密密钥不匹配',
  E2E_DECRYPTION_FAILED: '端对端加密密钥不匹配',
  E2E_PLAINTEXT_REJECTED: '对方仅接收加密数据，请开启端对端加密后重试',
  ROUTE_NOT_FOUND: '对方不支持该操作，请升级到最新版本',
  RATE_LIMITED: '请求过于频繁，请稍后再试',
  IO_DISK_FULL: '对方磁盘空间不足',
  IO_WRITE_FAILED: '对方写入文件失败',
  INTERNAL_ERROR: '对方处理时发生错误',
}

// Failures that never reached the peer service, by words in their text; the first row that
// matches wins.
const networkFailures: ReadonlyArray<[readonly string[], TranslationKey]> = [
  [['econnrefused', 'econnreset', 'ehostunreach', 'enetunreach', 'socket hang up', 'epipe'], '无法连接到对方设备（对方可能已离线或退出）'],
  [['timeout', 'etimedout'], '连接超时，对方未响应'],
  [['enotfound', 'eai_again', 'eaddrnotavail'], '找不到对方设备地址（IP 可能已变化）'],
]

export const defaultFailureText: TranslationKey = '发送失败，请稍后重试'

export function networkFailureText(failure: string): TranslationKey | undefined {
  const lower = failure.toLowerCase()
  return networkFailures.find(([words]) => words.some((word) => lower.includes(word)))?.[1]
}

const looksLikeCode = /^[A-Z][A-Z0-9_]+$/

function failureAsText(failure: unknown): string {
  if (failure === undefined || failure === null) return ''
  if (failure instanceof Error) return failure.message
  return String(failure)
}

// The text shown for a failure (a code, an error text or nothing), translated. A code without a
// text of its own is never shown raw.
export function peerFailureText(failure?: unknown, fallback: string = defaultFailureText): string {
  const text = failureAsText(failure).trim()
  if (!text) return translateText(fallback)
  const known = Object.hasOwn(peerErrorTexts, text) ? peerErrorTexts[text as PeerErrorCode] : undefined
  if (known) return translateText(known)
  const network = networkFailureText(text)
  if (network) return translateText(network)
  if (looksLikeCode.test(text)) return translateText(fallback)
  return translateText(text)
}

const bindingLost = new Set<string>(['AUTH_REVOKED', 'AUTH_NOT_BOUND', 'AUTH_MISSING_HEADERS'])

export function isBindingLost(code: unknown): boolean {
  return typeof code === 'string' && bindingLost.has(code)
}

// Face-to-face failures; returned untranslated for the message function to translate.
export function f2fFailureText(code: unknown): TranslationKey {
  switch (code) {
    case 'TRANSFER_DECLINED':
    case 'PAIR_REJECTED':
      return '对方拒绝了本次投送'
    case 'ROUTE_NOT_FOUND':
      return '对方未打开面对面快传页面'
    case 'PAIR_BLACKLISTED':
      return '对方已将本设备加入黑名单'
    case 'PROTO_BAD_REQUEST':
      return '网络地址不一致，请确认双方在同一局域网'
    case 'AUTH_REVOKED':
    case 'AUTH_NOT_BOUND':
    case 'AUTH_MISSING_HEADERS':
      return '面对面快传授权已失效，请重新投送'
    default:
      return '对方无响应，请确认其仍在此页面'
  }
}

const mappedIpv4 = /^::ffff:(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})$/i

// The comparable form of a peer address: no brackets, no zone, an IPv4-mapped IPv6 address as
// the bare IPv4 address.
export function normalizeIp(address: unknown): string {
  let text = typeof address === 'string' ? address.trim() : ''
  if (text.startsWith('[') && text.endsWith(']')) text = text.slice(1, -1)
  const zone = text.indexOf('%')
  if (zone > 0) text = text.slice(0, zone)
  const mapped = mappedIpv4.exec(text)
  return mapped ? mapped[1]! : text
}
