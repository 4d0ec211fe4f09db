// The drawer's send view without its drawing: the staged files and texts, the chosen targets and
// the send button's label.
import { isImageFile, isVideoFile } from '@/utils/file'
import { folderListing } from '@/utils/folderListing'
import type { F2fTarget } from './f2fPeers'

export interface StagedItem {
  id: string
  type: 'text' | 'image' | 'video' | 'file'
  name: string
  path?: string
  content?: string
  size: number
}

const randomPart = (length: number) => Math.random().toString(36).slice(2, 2 + length).padEnd(length, '0')
const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path
const kindOf = (name: string): StagedItem['type'] => (isImageFile(undefined, name) ? 'image' : isVideoFile(undefined, name) ? 'video' : 'file')

export function stagedText(text: string, now = Date.now(), random = randomPart(4)): StagedItem {
  return { id: `text-${now}-${random}`, type: 'text', name: text.length > 20 ? `${text.slice(0, 20)}…` : text, content: text, size: text.length }
}

export function stagedFile(path: string, size: number, now = Date.now(), random = randomPart(4)): StagedItem {
  const name = baseName(path)
  return { id: `file-${now}-${random}`, type: kindOf(name), name, path, size }
}

interface FileStat {
  size?: unknown
  isDirectory?: unknown
}

// The files a path adds: a folder's files with their own sizes, or the file itself (size 0 when
// its facts cannot be read); none already staged. An empty folder is reported, and so are the
// files of a folder too large to be walked whole.
export async function filesToStage(
  path: string,
  staged: readonly StagedItem[],
  invoke: (channel: string, ...args: unknown[]) => Promise<unknown>,
  onEmptyFolder: () => void,
  onLeftOut: (count: number) => void = () => {},
): Promise<StagedItem[]> {
  const known = new Set(staged.map((item) => item.path))
  const stat = (await invoke('get-file-stat', path).catch(() => null)) as FileStat | null
  const sizeOf = (facts: FileStat | null) => (typeof facts?.size === 'number' ? facts.size : 0)
  if (stat?.isDirectory !== true) return known.has(path) ? [] : [stagedFile(path, sizeOf(stat))]
  const { files, leftOut } = folderListing(await invoke('list-directory-files', path).catch(() => []))
  if (files.length === 0 && leftOut === 0) onEmptyFolder()
  if (leftOut > 0) onLeftOut(leftOut)
  const added: StagedItem[] = []
  for (const file of files) {
    if (known.has(file)) continue
    known.add(file)
    added.push(stagedFile(file, sizeOf((await invoke('get-file-stat', file).catch(() => null)) as FileStat | null)))
  }
  return added
}

// Targets are chosen by id, or by address when a device has none.
export const selectionKey = (target: Pick<F2fTarget, 'id' | 'ip'>) => target.id || target.ip

export function toggleKey(keys: readonly string[], key: string): string[] {
  return keys.includes(key) ? keys.filter((entry) => entry !== key) : [...keys, key]
}

export type SendLabel = { key: '正在投送…' | '投送 (请选择设备)' } | { key: '投送至 {name}'; name: string } | { key: '投送至 选中设备 ({count})'; count: number }

export function sendLabel(sending: boolean, chosen: readonly F2fTarget[], unknownName: string): SendLabel {
  if (sending) return { key: '正在投送…' }
  if (chosen.length === 0) return { key: '投送 (请选择设备)' }
  if (chosen.length === 1) return { key: '投送至 {name}', name: chosen[0]?.name || unknownName }
  return { key: '投送至 选中设备 ({count})', count: chosen.length }
}
