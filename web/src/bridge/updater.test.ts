import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { compareVersions, createUpdater, updateLanguageParam, updatePlatformTarget, type DownloadEvent, type UpdateService } from './updater'

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

function serviceWith(events: DownloadEvent[], found = { version: '1.0.19', notes: 'fixes' }) {
  const installed: string[] = []
  const service: UpdateService = {
    check: async () => found,
    download: async (onEvent) => events.forEach(onEvent),
    install: async () => void installed.push('install'),
    restart: async () => void installed.push('restart'),
  }
  return { service, installed }
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('update flow', () => {
  it('reports ten equal chunks as 10 to 90, then 99, never 100, then downloaded', async () => {
    const chunks: DownloadEvent[] = Array.from({ length: 10 }, () => ({ event: 'Progress', chunkLength: 100 }))
    const { service } = serviceWith([{ event: 'Started', contentLength: 1000 }, ...chunks, { event: 'Finished' }])
    const statuses: Array<Record<string, unknown>> = []
    const updater = createUpdater((payload) => statuses.push(payload), service)
    await expect(updater.check(true)).resolves.toEqual({ hasUpdate: true, version: '1.0.19' })
    statuses.length = 0
    updater.download()
    await flush()
    expect(statuses.map((payload) => payload.percent ?? payload.status)).toEqual([0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 99, 'downloaded'])
  })

  it('reports 0 while the total is never announced', async () => {
    const { service } = serviceWith([{ event: 'Started' }, { event: 'Progress', chunkLength: 5 }, { event: 'Finished' }])
    const statuses: Array<Record<string, unknown>> = []
    const updater = createUpdater((payload) => statuses.push(payload), service)
    await updater.check(false)
    updater.download()
    await flush()
    expect(statuses.slice(-2)).toEqual([{ status: 'downloading', percent: 0 }, { status: 'downloaded', version: '1.0.19' }])
  })

  it('installs only after a check found an update, restarting either way; a failed install is an error', async () => {
    const { service, installed } = serviceWith([])
    const statuses: Array<Record<string, unknown>> = []
    const updater = createUpdater((payload) => statuses.push(payload), service)
    updater.install()
    await flush()
    expect(installed).toEqual(['restart'])
    expect(statuses).toEqual([])
    installed.length = 0
    await updater.check(true)
    updater.install()
    await flush()
    expect(installed).toEqual(['install', 'restart'])

    service.install = async () => Promise.reject(new Error('the update package signature does not verify'))
    updater.install()
    await flush()
    expect(statuses.at(-1)).toEqual({ status: 'error', message: 'the update package signature does not verify' })
    expect(installed).toEqual(['install', 'restart'])
  })

  it('finds nothing without an update service, and a download then has nothing to fetch', async () => {
    const statuses: Array<Record<string, unknown>> = []
    const updater = createUpdater((payload) => statuses.push(payload))
    await expect(updater.check(false)).resolves.toEqual({ hasUpdate: false })
    updater.download()
    expect(statuses).toEqual([
      { status: 'checking', isSilent: false },
      { status: 'not-available', isSilent: false },
      { status: 'error', message: 'No update available to download.' },
    ])
  })

  it.each([
    ['v1.2', '1.2.0', 0],
    ['1.0.19', '1.0.18', 1],
    ['1.0.9', '1.0.10', -1],
    ['1.x', '1.0', 0],
  ])('compares %s with %s as %i', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign)
  })

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux-qelvo'],
    ['Mozilla/5.0 (Windows NT 10.0)', 'windows-qelvo'],
    ['Mozilla/5.0 (Macintosh)', 'mac-qelvo'],
  ])('targets %s as %s', (agent, target) => {
    expect(updatePlatformTarget(agent)).toBe(target)
  })

  it.each([
    ['system', 'zh-TW', 'zh-Hant'],
    ['system', 'zh-CN', 'zh-Hans'],
    ['system', 'de-DE', 'en'],
    ['zh-CN', 'en-US', 'zh-Hans'],
    ['en', 'zh-CN', 'en'],
  ])('language %s with browser %s asks for %s', (setting, browser, param) => {
    expect(updateLanguageParam(setting, browser)).toBe(param)
  })
})
