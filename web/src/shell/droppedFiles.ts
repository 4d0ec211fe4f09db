// A browser never tells a page where a dropped file lies. Under the page server the bytes of each
// dropped file go to the server first, which keeps them in the program's temporary folder and
// answers their path; the drop then goes on to the page's own handlers as if it had just happened,
// and `pathOf` answers each of its files' paths.

// Keeps the file's bytes where the program can read them; resolves with the absolute path.
export type DropUpload = (file: File) => Promise<string>

export interface DroppedFiles {
  pathOf(file: File): string
  // Catches drops of files without known paths on `target` before any page handler sees them.
  install(target: Window): () => void
}

// Enough for the drops of a session; the oldest are forgotten beyond it.
const keptPaths = 256

const keyOf = (file: File) => `${file.name}\u0000${file.size}\u0000${file.lastModified}`

// A drop like `original` that carries `transfer`.
function dropLike(original: DragEvent, transfer: DataTransfer): DragEvent {
  const { clientX, clientY, screenX, screenY, ctrlKey, shiftKey, altKey, metaKey } = original
  const init = { bubbles: true, cancelable: true, composed: true, clientX, clientY, screenX, screenY, ctrlKey, shiftKey, altKey, metaKey }
  const event = new DragEvent('drop', { ...init, dataTransfer: transfer })
  // Some engines (the test DOM among them) leave the transfer of a constructed event out.
  if (event.dataTransfer !== transfer) Object.defineProperty(event, 'dataTransfer', { value: transfer })
  return event
}

export function createDroppedFiles(upload: DropUpload): DroppedFiles {
  const paths = new Map<string, string>()
  const remember = (file: File, path: string) => {
    paths.delete(keyOf(file))
    paths.set(keyOf(file), path)
    while (paths.size > keptPaths) paths.delete(paths.keys().next().value as string)
  }
  const pathOf = (file: File) => paths.get(keyOf(file)) ?? ''

  async function forward(event: DragEvent, files: File[]) {
    const target = event.target
    const uploaded = await Promise.allSettled(files.map(async (file) => remember(file, await upload(file))))
    for (const outcome of uploaded) {
      if (outcome.status === 'rejected') console.error('[shell] a dropped file could not be kept:', outcome.reason)
    }
    const transfer = new DataTransfer()
    for (const file of files) if (pathOf(file)) transfer.items.add(file)
    if (!(target instanceof Node) || !target.isConnected) return
    target.dispatchEvent(dropLike(event, transfer))
  }

  function onDrop(event: DragEvent) {
    const files = Array.from(event.dataTransfer?.files ?? [])
    if (files.length === 0 || files.every((file) => pathOf(file) !== '')) return
    event.preventDefault()
    event.stopImmediatePropagation()
    void forward(event, files)
  }

  return {
    pathOf,
    install(target) {
      target.addEventListener('drop', onDrop, { capture: true })
      return () => target.removeEventListener('drop', onDrop, { capture: true })
    },
  }
}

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
