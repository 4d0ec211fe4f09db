// Deleting history records and, when the user asks, their files. The native side decides what
// may go: files inside the storage folder and those our own records name; a file it refuses or
// cannot delete is told to the user, never passed over in silence.
import type { TranslationKey } from '@/i18n/keys'
import { deletableFilePath, type HistoryRecord } from './historyModel'

export interface DeleteDeps {
  storagePath: string
  permanent: boolean
  // Resolves with the box state on confirm (undefined without a box); rejects on cancel.
  ask(
    message: TranslationKey,
    title: TranslationKey,
    checkbox?: { text: TranslationKey; checked: boolean },
    button?: TranslationKey,
  ): Promise<boolean | undefined>
  deleteFile(path: string): Promise<unknown>
  remove(id: string): void
  tip(text: TranslationKey, count?: number): void
  // A warning: the text with {count} or {name} filled in.
  warn(text: TranslationKey, values: { count?: number; name?: string }): void
  clear?(): void
}

function fileBox(record: HistoryRecord, permanent: boolean) {
  if (record.direction === 'receive') {
    return { text: permanent ? '同时删除已下载的文件，此操作不可撤销' : '同时删除已下载的文件', checked: true } as const
  }
  return { text: permanent ? '同时删除本地文件，此操作不可撤销' : '同时删除本地文件', checked: false } as const
}

// Whether the file went: a refusal comes back as a rejection or as {"success": false}.
async function fileDeleted(deps: DeleteDeps, path: string): Promise<boolean> {
  try {
    return ((await deps.deleteFile(path)) as { success?: unknown } | null)?.success !== false
  } catch {
    return false
  }
}

// One record: every file with a known path offers the box, a sent one unticked.
export async function deleteOne(record: HistoryRecord, deps: DeleteDeps): Promise<boolean> {
  const path = deletableFilePath(record, deps.storagePath)
  const box = path ? fileBox(record, deps.permanent) : undefined
  let checked: boolean | undefined
  try {
    checked = await deps.ask('确定要删除这条传输记录吗？', '删除记录', box)
  } catch {
    return false
  }
  // The file goes before its record, which is what lets the native side delete it outside the
  // storage folder.
  if (checked === true && path && !(await fileDeleted(deps, path))) deps.warn('文件未能删除：{name}', { name: record.name ?? path })
  deps.remove(record.id)
  deps.tip('记录已删除')
  return true
}

// The downloaded files of the records, each once. A record not completed is left out: its path
// may name an earlier file of the same name.
function downloadedPaths(records: readonly HistoryRecord[], storagePath: string): string[] {
  const paths = records
    .filter((record) => record.direction === 'receive' && record.status === 'completed')
    .map((record) => deletableFilePath(record, storagePath))
    .filter((path) => path !== '')
  return [...new Set(paths)]
}

const downloadedBox = (permanent: boolean) => ({ text: permanent ? '同时删除已下载的文件，此操作不可撤销' : '同时删除已下载的文件', checked: false }) as const

// The selected records, with their downloaded files when the box is ticked.
export async function deleteSelected(records: readonly HistoryRecord[], deps: DeleteDeps): Promise<boolean> {
  const paths = downloadedPaths(records, deps.storagePath)
  let checked: boolean | undefined
  try {
    checked = await deps.ask('确定要删除选中的 {count} 条传输记录吗？', '批量删除', paths.length > 0 ? downloadedBox(deps.permanent) : undefined)
  } catch {
    return false
  }
  let failed = 0
  if (checked === true) for (const path of paths) if (!(await fileDeleted(deps, path))) failed += 1
  for (const record of records) deps.remove(record.id)
  deps.tip('已删除 {count} 条记录', records.length)
  if (failed > 0) deps.warn('{count} 个文件未能删除', { count: failed })
  return true
}

// The whole history: with the box ticked, every downloaded file goes too, all at once; the files
// that could not be deleted are counted.
export async function clearAll(records: readonly HistoryRecord[], deps: DeleteDeps): Promise<boolean> {
  let checked: boolean | undefined
  try {
    checked = await deps.ask('确定要清空所有传输记录吗？', '清空历史', downloadedBox(deps.permanent), '清空')
  } catch {
    return false
  }
  let failed = 0
  if (checked === true) {
    const outcomes = await Promise.all(downloadedPaths(records, deps.storagePath).map((path) => fileDeleted(deps, path)))
    failed = outcomes.filter((deleted) => !deleted).length
  }
  deps.clear?.()
  if (failed > 0) deps.warn('已清空历史，{count} 个文件删除失败', { count: failed })
  else if (checked !== true) deps.tip('传输记录已清空')
  return true
}
