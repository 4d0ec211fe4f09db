import { beforeEach, describe, expect, it } from 'vitest'
import { createLinks, extractionCode, matchingLinks, readShareDefaults, shareDefaultsKey, shareOutcome, writeShareDefaults, type ShareLink } from './shareLinks'

beforeEach(() => window.localStorage.clear())

describe('share drawer defaults', () => {
  it.each([
    [null, { oneTime: true, requireApproval: true }],
    ['not json', { oneTime: true, requireApproval: true }],
    ['{"oneTime":false}', { oneTime: false, requireApproval: true }],
    ['{"oneTime":"no","requireApproval":false}', { oneTime: true, requireApproval: false }],
  ])('stored %j reads as %j', (stored, expected) => {
    if (stored !== null) window.localStorage.setItem(shareDefaultsKey, stored)
    expect(readShareDefaults(window.localStorage)).toEqual(expected)
  })

  it('writes what it reads back', () => {
    writeShareDefaults(window.localStorage, { oneTime: false, requireApproval: false })
    expect(readShareDefaults(window.localStorage)).toEqual({ oneTime: false, requireApproval: false })
  })
})

describe('share links', () => {
  const link = (fileName: string): ShareLink => ({
    shareId: 'AbC9XyZ2',
    fileName,
    filePath: `/f/${fileName}`,
    url: '',
    oneTime: false,
    requireApproval: false,
    active: true,
    downloadCount: 0,
    createdAt: 0,
  })

  it('shows the last four characters of the id in lower case as the code', () => {
    expect(extractionCode('AbC9XyZ2')).toBe('xyz2')
  })

  it('searches file names by the trimmed text, ignoring case', () => {
    expect(matchingLinks([link('Report.PDF'), link('photo.jpg')], '  report ').map((l) => l.fileName)).toEqual(['Report.PDF'])
  })

  it('shares two dropped files: two links, the message with the count 2', async () => {
    const asked: unknown[][] = []
    const bridge = {
      async invoke(...args: unknown[]) {
        asked.push(args)
        return args[1] === '/f/bad' ? { success: false, error: 'not a file' } : { success: true, url: `http://h/s/${asked.length}` }
      },
    }
    const made = await createLinks(bridge, ['/f/a', '/f/bad', '/f/b'], { oneTime: true, requireApproval: false })
    expect(asked[0]).toEqual(['create-share-link', '/f/a', true, false])
    expect(made).toEqual({ urls: ['http://h/s/1', 'http://h/s/3'], errors: ['not a file'] })
    expect(shareOutcome(made.urls.length, true)).toEqual({ key: '已生成 {count} 个分享链接，最新链接已复制到剪贴板', count: 2 })
    expect(shareOutcome(1, false)).toEqual({ key: '分享链接已生成' })
  })
})
