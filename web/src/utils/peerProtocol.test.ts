import { afterEach, describe, expect, it } from 'vitest'
import { language } from '@/i18n/useLanguage'
import { PeerErrorCode, f2fFailureText, isBindingLost, normalizeIp, peerErrorTexts, peerFailureText } from './peerProtocol'

afterEach(() => {
  language.currentLanguage.value = 'zh-CN'
})

describe('peer failure texts', () => {
  it('knows all 46 codes and explains 21 of them', () => {
    expect(Object.keys(PeerErrorCode)).toHaveLength(46)
    expect(Object.entries(PeerErrorCode).every(([name, value]) => name === value)).toBe(true)
    expect(Object.keys(peerErrorTexts)).toHaveLength(21)
  })

  it.each([
    ['AUTH_NOT_BOUND', '对方未绑定本设备，请重新配对'],
    ['PAIR_LOCKED_OUT', '发送失败，请稍后重试'],
    ['connect ECONNREFUSED 10.0.0.2:38888', '无法连接到对方设备（对方可能已离线或退出）'],
    ['Request Timeout after 30s', '连接超时，对方未响应'],
    ['getaddrinfo ENOTFOUND host', '找不到对方设备地址（IP 可能已变化）'],
    ['磁盘已满，无法写入', '磁盘已满，无法写入'],
    ['   ', '发送失败，请稍后重试'],
    [undefined, '发送失败，请稍后重试'],
    [new Error('E2E_DECRYPTION_FAILED'), '端对端加密密钥不匹配'],
    ['E2E_TAG_MISMATCH', '端对端加密密钥不匹配'],
  ])('%j gives %s', (failure, text) => {
    expect(peerFailureText(failure)).toBe(text)
  })

  it('translates into the current language, the fallback too', () => {
    language.currentLanguage.value = 'en'
    expect(peerFailureText('AUTH_NOT_BOUND')).not.toBe('对方未绑定本设备，请重新配对')
    expect(peerFailureText('', '目标设备未找到')).toBe('Target device not found')
  })
})

describe('face-to-face and bindings', () => {
  it.each([
    ['PAIR_REJECTED', '对方拒绝了本次投送'],
    ['ROUTE_NOT_FOUND', '对方未打开面对面快传页面'],
    ['AUTH_MISSING_HEADERS', '面对面快传授权已失效，请重新投送'],
    [undefined, '对方无响应，请确认其仍在此页面'],
  ])('%s gives %s', (code, text) => {
    expect(f2fFailureText(code)).toBe(text)
  })

  it('a lost binding is a revoked, unbound or unsigned request', () => {
    expect(['AUTH_REVOKED', 'AUTH_NOT_BOUND', 'AUTH_MISSING_HEADERS', 'AUTH_CLOCK_SKEW', 1].map(isBindingLost)).toEqual([true, true, true, false, false])
  })
})

describe('normalizeIp', () => {
  it.each([
    ['[::FFFF:192.168.1.9]', '192.168.1.9'],
    [' fe80::1%eth0 ', 'fe80::1'],
    ['%eth0', '%eth0'],
    ['::ffff:1234.1.1.1', '::ffff:1234.1.1.1'],
    [undefined, ''],
  ])('%j -> %j', (address, normalized) => {
    expect(normalizeIp(address)).toBe(normalized)
  })
})
