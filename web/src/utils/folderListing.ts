// The answer of "list-directory-files": the folder's file paths, and how many files the program
// left out when the folder holds more than it walks (10,000 files, 32 levels of subfolders).
export interface FolderListing {
  files: string[]
  leftOut: number
}

const paths = (list: unknown): string[] => (Array.isArray(list) ? list.filter((file): file is string => typeof file === 'string') : [])

export function folderListing(reply: unknown): FolderListing {
  if (Array.isArray(reply)) return { files: paths(reply), leftOut: 0 }
  if (reply === null || typeof reply !== 'object') return { files: [], leftOut: 0 }
  const cut = reply as { files?: unknown; leftOut?: unknown }
  const leftOut = typeof cut.leftOut === 'number' && cut.leftOut > 0 ? Math.floor(cut.leftOut) : 0
  return { files: paths(cut.files), leftOut }
}
