// The files and devices of the batch-send dialog.
import { isImageFile } from '@/utils/file'

export interface BatchFile {
  path: string
  name: string
  // 0 for what is not a file (a folder, something gone).
  size: number
  isImage: boolean
}

export const baseName = (path: string) => path.split(/[\\/]/).pop() || 'unknown'

type Stat = (path: string) => Promise<unknown>

// The dialog's list: each path with its name and, when it is a file, its size.
export async function listFiles(paths: readonly string[], stat: Stat): Promise<BatchFile[]> {
  return Promise.all(
    paths.map(async (path) => {
      const info = (await stat(path).catch(() => null)) as { size?: unknown; isFile?: unknown } | null
      const size = info?.isFile === true && typeof info.size === 'number' ? info.size : 0
      const name = baseName(path)
      return { path, name, size, isImage: isImageFile(undefined, name) }
    }),
  )
}

// `added` after `listed`, leaving out what is already listed (and repeats).
export function withAdded(listed: readonly string[], added: readonly string[]): string[] {
  const seen = new Set(listed)
  const out = [...listed]
  for (const path of added) {
    if (seen.has(path)) continue
    seen.add(path)
    out.push(path)
  }
  return out
}

// The selection without the devices that went offline.
export const stillOnline = (selected: readonly string[], online: readonly string[]) => selected.filter((id) => online.includes(id))

export const totalSize = (files: readonly BatchFile[]) => files.reduce((sum, file) => sum + file.size, 0)
