// A file dropped on a page is a File with a name but no path. The desktop shell puts the drop's
// absolute paths beside the page just before its drop event, as a new list each drop. A file's
// path is the first one of the list whose last segment is its name and that no other file of the
// same drop was given (two files of one name may come from two folders).
export interface DroppedFile {
  name?: unknown
}

export function createDroppedPathFinder(currentList: () => unknown): (file: DroppedFile) => string {
  let list: unknown
  let owners = new Map<string, object>()
  return (file) => {
    const paths = currentList()
    if (!Array.isArray(paths) || typeof file !== 'object' || file === null) return ''
    const name = file.name
    if (typeof name !== 'string' || name === '') return ''
    if (paths !== list) {
      list = paths
      owners = new Map()
    }
    let free = ''
    for (const path of paths) {
      if (typeof path !== 'string' || path.slice(path.lastIndexOf('/') + 1) !== name) continue
      const owner = owners.get(path)
      if (owner === file) return path
      if (owner === undefined && free === '') free = path
    }
    if (free !== '') owners.set(free, file)
    return free
  }
}
