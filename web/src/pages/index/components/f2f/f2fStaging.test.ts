import { describe, expect, it } from 'vitest'
import { filesToStage, sendLabel, stagedFile, stagedText, type StagedItem } from './f2fStaging'

// Answers "get-file-stat" and "list-directory-files" from a small tree; a missing path rejects.
function tree(entries: Record<string, number | string[]>) {
  return async (channel: string, path: unknown) => {
    const entry = entries[String(path)]
    if (entry === undefined) throw new Error('ENOENT')
    if (channel === 'get-file-stat') return Array.isArray(entry) ? { isDirectory: true, size: 0 } : { isDirectory: false, size: entry }
    return entry
  }
}

describe('staging face-to-face content', () => {
  it('expands a folder into its files not staged yet, each with its own size', async () => {
    const invoke = tree({ '/d': ['/d/a.png', '/d/b.mov', '/d/c.bin'], '/d/a.png': 3, '/d/b.mov': 4, '/d/c.bin': 5 })
    const staged: StagedItem[] = [stagedFile('/d/c.bin', 5)]
    const added = await filesToStage('/d', staged, invoke, () => {})
    expect(added.map(({ name, type, size, path }) => ({ name, type, size, path }))).toEqual([
      { name: 'a.png', type: 'image', size: 3, path: '/d/a.png' },
      { name: 'b.mov', type: 'video', size: 4, path: '/d/b.mov' },
    ])
    expect(added[0]?.id).toMatch(/^file-\d+-[0-9a-z]{4}$/)
  })

  it('adds an unreadable path with size 0, skips a staged one and reports an empty folder', async () => {
    let empty = 0
    const invoke = tree({ '/empty': [], '/x.txt': 9 })
    expect((await filesToStage('/gone.pdf', [], invoke, () => empty++)).map((item) => [item.name, item.size])).toEqual([['gone.pdf', 0]])
    expect(await filesToStage('/x.txt', [stagedFile('/x.txt', 9)], invoke, () => empty++)).toEqual([])
    expect(await filesToStage('/empty', [], invoke, () => empty++)).toEqual([])
    expect(empty).toBe(1)
  })

  it('stages what the program listed of a folder too large to walk whole and reports what it left out', async () => {
    const invoke = async (channel: string, path: unknown) =>
      channel === 'list-directory-files' ? { files: ['/big/a.txt'], truncated: true, leftOut: 42 } : path === '/big' ? { isDirectory: true } : { size: 1 }
    const leftOut: number[] = []
    let empty = 0
    const added = await filesToStage('/big', [], invoke, () => empty++, (count) => leftOut.push(count))
    expect(added.map((item) => item.path)).toEqual(['/big/a.txt'])
    expect(leftOut).toEqual([42])
    expect(empty).toBe(0)
  })

  it('names a staged text by its first 20 characters', () => {
    expect(stagedText('0123456789'.repeat(3), 42, 'abcd')).toEqual({ id: 'text-42-abcd', type: 'text', name: '01234567890123456789…', content: '0123456789'.repeat(3), size: 30 })
    expect(stagedText('short', 42, 'abcd').name).toBe('short')
  })

  it.each([
    [true, [], { key: '正在投送…' }],
    [false, [], { key: '投送 (请选择设备)' }],
    [false, [{ id: 'a', name: '', ip: '10.0.0.2', port: 1 }], { key: '投送至 {name}', name: '?' }],
    [false, [{ id: 'a', name: 'A', ip: '10.0.0.2', port: 1 }, { id: '', name: 'B', ip: '10.0.0.3', port: 1 }], { key: '投送至 选中设备 ({count})', count: 2 }],
  ])('labels the send button while sending=%s for %o', (sending, chosen, label) => {
    expect(sendLabel(sending, chosen, '?')).toEqual(label)
  })
})
