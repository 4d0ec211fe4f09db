// Deleting history records and, when the user asks, their files. A received file is deleted only
// inside the storage folder (its path could come from a peer); a sent file is handed to the
// native side, which deletes only inside the storage folder or among its own temporary files.
import type { TranslationKey } from '@/i18n/keys'
import { deletablePath, resolvedFilePath, type HistoryRecord } from './historyModel'

export interface DeleteDeps {
  storagePath: string
  home?: string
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
  warn?(text: string): void
  clear?(): void
}

function fileBox(record: HistoryRecord, permanent: boolean) {
  if (record.direction === 'receive') {
    return { text: permanent ? '同时删除已下载的文件，此操作不可撤销' : '同时删除已下载的文件', checked: true } as const
  }
  return { text: permanent ? '同时删除本地文件，此操作不可撤销' : '同时删除本地文件', checked: false } as const
}

// One record: every file with a known path offers the box, a sent one unticked.
export async function deleteOne(record: HistoryRecord, deps: DeleteDeps): Promise<boolean> {
  const resolved = record.type === 'text' ? '' : resolvedFilePath(record, deps.storagePath.trim())
  const path = record.direction === 'receive' ? deletablePath(record, deps.storagePath, deps.home) : resolved || undefined
  const box = resolved ? fileBox(record, deps.permanent) : undefined
  let checked: boolean | undefined
  try {
    checked = await deps.ask('确定要删除这条传输记录吗？', '删除记录', box)
  } catch {
    return false
  }
  if (checked === true && path !== undefined) await deps.deleteFile(path).catch(() => undefined)
  deps.remove(record.id)
  deps.tip('记录已删除')
  return true
}

const receivedFile = (record: HistoryRecord) => record.direction === 'receive' && record.type !== 'text'

// The selected records: downloaded files inside the storage folder go too when the box is ticked.
export async function deleteSelected(records: readonly HistoryRecord[], deps: DeleteDeps): Promise<boolean> {
  const paths = records
    .filter((record) => receivedFile(record) && record.status === 'completed')
    .map((record) => deletablePath(record, deps.storagePath, deps.home))
    .filter((path): path is string => path !== undefined)
  const box = paths.length > 0 ? { text: deps.permanent ? '同时删除已下载的文件，此操作不可撤销' : '同时删除已下载的文件', checked: false } as const : undefined
  let checked: boolean | undefined
  try {
    checked = await deps.ask('确定要删除选中的 {count} 条传输记录吗？', '批量删除', box)
  } catch {
    return false
  }
  if (checked === true) for (const path of paths) await deps.deleteFile(path).catch(() => undefined)
  for (const record of records) deps.remove(record.id)
  deps.tip('已删除 {count} 条记录', records.length)
  return true
}

// The whole history: with the box ticked, every downloaded file inside the storage folder goes
// too, all at once; the files that could not be deleted are counted.
export async function clearAll(records: readonly HistoryRecord[], deps: DeleteDeps): Promise<boolean> {
  const text = deps.permanent ? '同时删除已下载的文件，此操作不可撤销' : '同时删除已下载的文件'
  let checked: boolean | undefined
  try {
    checked = await deps.ask('确定要清空所有传输记录吗？', '清空历史', { text, checked: false }, '清空')
  } catch {
    return false
  }
  let failed = 0
  if (checked === true) {
    const paths = new Set(
      records
        .filter((record) => receivedFile(record) && record.status === 'completed')
        .map((record) => deletablePath(record, deps.storagePath, deps.home))
        .filter((path): path is string => path !== undefined),
    )
    const outcomes = await Promise.allSettled([...paths].map((path) => deps.deleteFile(path)))
    failed = outcomes.filter((outcome) => outcome.status === 'rejected' || (outcome.value as { success?: unknown } | null)?.success === false).length
  }
  deps.clear?.()
  if (failed > 0) deps.warn?.(`已清空历史，${failed} 个文件删除失败`)
  else deps.tip('传输记录已清空')
  return true
}
