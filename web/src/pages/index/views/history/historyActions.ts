// What opening, the context menu and locating do for a history record. No drawing here.
import type { TranslationKey } from '@/i18n/keys'
import { isImageFile, isVideoFile, localFileUrl } from '@/utils/file'
import { isPureLink } from '@/utils/links'
import type { HistoryRecord } from './historyModel'

export type ViewMode = 'grid' | 'list'
export const viewModeKey = 'qelvo-history-view-mode'

export function readViewMode(stored: string | null): ViewMode {
  return stored === 'list' ? 'list' : 'grid'
}

const isText = (record: HistoryRecord) => record.type === 'text'
export const linkOf = (record: HistoryRecord) => (record.content || record.name || '').trim()
export const isLinkRecord = (record: HistoryRecord) => isText(record) && isPureLink(linkOf(record))
// Only a finished image or video whose file can be found opens in the viewer.
export const isMediaRecord = (record: HistoryRecord, path: string) =>
  !isText(record) &&
  record.status === 'completed' &&
  path !== '' &&
  (isImageFile(record.mimeType, record.name) || isVideoFile(record.mimeType, record.name))

export type OpenAction =
  | { kind: 'link'; url: string }
  | { kind: 'text'; text: string }
  | { kind: 'media' }
  | { kind: 'file' }

export function openAction(record: HistoryRecord, path: string): OpenAction {
  if (isLinkRecord(record)) return { kind: 'link', url: linkOf(record) }
  if (isText(record)) return { kind: 'text', text: record.content || record.name || '' }
  if (isMediaRecord(record, path)) return { kind: 'media' }
  return { kind: 'file' }
}

// The image viewer's list: every media record of the filtered list, in that order, and where this
// record is in it (0 when it is not).
export function mediaGallery(records: readonly HistoryRecord[], record: HistoryRecord, pathOf: (record: HistoryRecord) => string) {
  const media = records.filter((entry) => isMediaRecord(entry, pathOf(entry)))
  const images = media.map((entry) => {
    const filePath = pathOf(entry)
    const video = (entry.mimeType ?? '').startsWith('video/') || isVideoFile(entry.mimeType, entry.name)
    return { url: localFileUrl(filePath), name: entry.name ?? '', filePath, type: video ? 'video' : 'image', mimeType: entry.mimeType ?? '' }
  })
  return { images, initialIndex: Math.max(0, media.findIndex((entry) => entry.id === record.id)) }
}

export type MenuChoice = 'open' | 'copyText' | 'copyLink' | 'previewLink' | 'copyFile' | 'reveal' | 'favorite' | 'delete'

export const menuLabels: Record<MenuChoice, TranslationKey> = {
  open: '预览',
  copyText: '复制文本',
  copyLink: '复制链接',
  previewLink: '预览链接',
  copyFile: '复制文件',
  reveal: '在文件夹中显示',
  favorite: '收藏',
  delete: '删除记录',
}

export function menuChoices(record: HistoryRecord): MenuChoice[] {
  const choices: MenuChoice[] = ['open']
  if (isLinkRecord(record)) choices.push('copyLink', 'previewLink')
  else if (isText(record)) choices.push('copyText')
  else {
    choices.push('copyFile')
    if (record.status === 'completed') choices.push('reveal')
  }
  choices.push('favorite', 'delete')
  return choices
}

// Where "show in folder" goes: the record's own path, else a received file's place in the storage
// folder; a sent file without a path cannot be shown.
export type Located = { path: string } | { error: TranslationKey } | { warning: TranslationKey }

export function locate(record: HistoryRecord, storagePath: string): Located {
  if (record.filePath) return { path: record.filePath }
  if (!storagePath) return { error: '未找到存储路径' }
  if (record.direction === 'receive') return { path: `${storagePath}/${record.name ?? ''}` }
  return { warning: '发送的文件路径不可用' }
}
