import { describe, expect, it } from 'vitest'
import { clearAll, deleteOne, deleteSelected, type DeleteDeps } from './historyDelete'
import type { HistoryRecord } from './historyModel'

function deps(answer: boolean | undefined | 'cancel', overrides: Partial<DeleteDeps> = {}) {
  const asked: unknown[][] = []
  const warned: unknown[][] = []
  const deleted: string[] = []
  const removed: string[] = []
  const given: DeleteDeps = {
    storagePath: '/srv/in',
    permanent: false,
    ask: async (...args) => {
      asked.push(args)
      if (answer === 'cancel') throw 'cancel'
      return answer
    },
    deleteFile: async (path) => void deleted.push(path),
    remove: (id) => void removed.push(id),
    tip: () => {},
    warn: (...args) => void warned.push(args),
    ...overrides,
  }
  return { given, asked, deleted, removed, warned }
}

const received: HistoryRecord = { id: 'r', type: 'file', name: 'a.txt', direction: 'receive', status: 'completed', filePath: '/srv/in/dev/a.txt' }

describe('deleting a history record', () => {
  it('deletes a downloaded file in the storage folder when the box stays ticked', async () => {
    const { given, asked, deleted, removed } = deps(true)
    await deleteOne(received, given)
    expect(asked[0]?.[2]).toEqual({ text: '同时删除已下载的文件', checked: true })
    expect(deleted).toEqual(['/srv/in/dev/a.txt'])
    expect(removed).toEqual(['r'])
  })

  it.each([
    ['a sent file elsewhere', { ...received, direction: 'send', filePath: '/home/me/a.txt' }, '/home/me/a.txt'],
    ['a sent file in the storage folder', { ...received, direction: 'send', filePath: '/srv/in/dev/a.txt' }, '/srv/in/dev/a.txt'],
  ])('offers an unticked box for %s and hands the file to the native side when ticked', async (_, record, path) => {
    const { given, asked, deleted, removed } = deps(true)
    await deleteOne(record as HistoryRecord, given)
    expect(asked[0]?.[2]).toEqual({ text: '同时删除本地文件', checked: false })
    expect(deleted).toEqual([path])
    expect(removed).toEqual(['r'])
  })

  it('hands a downloaded file outside the storage folder to the native side, which decides', async () => {
    const { given, asked, deleted } = deps(true)
    await deleteOne({ ...received, filePath: '/home/me/a.txt' }, given)
    expect(asked[0]?.[2]).toEqual({ text: '同时删除已下载的文件', checked: true })
    expect(deleted).toEqual(['/home/me/a.txt'])
  })

  it.each([
    ['a climbing path', { ...received, filePath: '/srv/in/../etc/passwd' }],
    ['a text', { ...received, type: 'text', filePath: undefined }],
    ['a sent file without a path', { ...received, direction: 'send', filePath: undefined }],
  ])('offers no box and deletes no file for %s', async (_, record) => {
    const { given, asked, deleted, removed } = deps(true)
    await deleteOne(record as HistoryRecord, given)
    expect(asked[0]?.[2]).toBeUndefined()
    expect(deleted).toEqual([])
    expect(removed).toEqual(['r'])
  })

  it.each([
    ['refused', async () => Promise.reject('DELETE_NOT_ALLOWED')],
    ['answered as failed', async () => ({ success: false })],
  ])('tells the user when the file was %s, and removes the record after trying', async (_, deleteFile) => {
    const order: string[] = []
    const { given, warned } = deps(true, {
      deleteFile: async () => {
        order.push('file')
        return deleteFile()
      },
      remove: () => void order.push('record'),
    })
    await deleteOne({ ...received, direction: 'send', filePath: '/home/me/a.txt' }, given)
    expect(warned).toEqual([['文件未能删除：{name}', { name: 'a.txt' }]])
    expect(order).toEqual(['file', 'record'])
  })

  it('keeps the record and the file when the user cancels', async () => {
    const { given, deleted, removed } = deps('cancel')
    expect(await deleteOne(received, given)).toBe(false)
    expect([deleted, removed]).toEqual([[], []])
  })

  it('a selection of only sent files asks without a box and deletes no files', async () => {
    const sent = { ...received, id: 's', direction: 'send', filePath: '/srv/in/dev/a.txt' } as HistoryRecord
    const { given, asked, deleted, removed } = deps(undefined)
    await deleteSelected([sent], given)
    expect(asked[0]?.[2]).toBeUndefined()
    expect(deleted).toEqual([])
    expect(removed).toEqual(['s'])
  })

  it('a selection deletes, when ticked, each completed download once and counts what failed', async () => {
    const outside = { ...received, id: 'o', filePath: '/tmp/x' }
    const twice = { ...received, id: 'r2' }
    const running = { ...received, id: 'p', status: 'downloading', filePath: '/srv/in/dev/p.txt' } as HistoryRecord
    const { given, deleted, removed, warned } = deps(true, {
      permanent: true,
      deleteFile: async (path) => {
        deleted.push(path)
        if (path === '/tmp/x') throw 'DELETE_NOT_ALLOWED'
      },
    })
    await deleteSelected([received, outside, twice, running], given)
    expect(deleted).toEqual(['/srv/in/dev/a.txt', '/tmp/x'])
    expect(removed).toEqual(['r', 'o', 'r2', 'p'])
    expect(warned).toEqual([['{count} 个文件未能删除', { count: 1 }]])
  })
})

describe('clearing the history', () => {
  const sentFile: HistoryRecord = { id: 's', type: 'file', name: 'b.txt', direction: 'send', status: 'completed', filePath: '/srv/in/b.txt' }
  const outside: HistoryRecord = { id: 'o', type: 'file', name: 'c.txt', direction: 'receive', status: 'completed', filePath: '/etc/c.txt' }
  const unnamedPath: HistoryRecord = { id: 'u', type: 'file', name: 'd.txt', direction: 'receive', status: 'completed', deviceId: 'dev' }

  it('deletes each downloaded file once, only when the box is ticked', async () => {
    let cleared = false
    const ticked = deps(true, { clear: () => void (cleared = true) })
    expect(await clearAll([received, { ...received, id: 'r2' }, sentFile, outside, unnamedPath], ticked.given)).toBe(true)
    expect(ticked.asked[0]?.slice(0, 2)).toEqual(['确定要清空所有传输记录吗？', '清空历史'])
    expect(ticked.deleted.sort()).toEqual(['/etc/c.txt', '/srv/in/dev/a.txt', '/srv/in/dev/d.txt'])
    expect(cleared).toBe(true)

    const unticked = deps(false)
    await clearAll([received], unticked.given)
    expect(unticked.deleted).toEqual([])
    const declined = deps('cancel', { clear: () => expect.unreachable() })
    expect(await clearAll([received], declined.given)).toBe(false)
  })

  it.each([
    ['ticked, every file deleted', true, []],
    ['unticked', false, ['传输记录已清空']],
  ])('tips the emptied history only without the box (%s)', async (_, ticked, tips) => {
    const tipped: string[] = []
    await clearAll([received], deps(ticked, { tip: (text) => void tipped.push(text) }).given)
    expect(tipped).toEqual(tips)
  })

  it('warns with the number of files it could not delete', async () => {
    const tipped: string[] = []
    const run = deps(true, {
      deleteFile: async (path) => (path.endsWith('a.txt') ? Promise.reject(new Error('busy')) : { success: path.endsWith('e.txt') }),
      tip: (text) => void tipped.push(text),
    })
    const more = (name: string): HistoryRecord => ({ ...received, id: name, name, filePath: `/srv/in/dev/${name}` })
    await clearAll([received, more('e.txt'), more('f.txt')], run.given)
    expect(run.warned).toEqual([['已清空历史，{count} 个文件删除失败', { count: 2 }]])
    expect(tipped).toEqual([])
  })
})
