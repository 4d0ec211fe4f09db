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

// The desktop's web view gives a page no files for a drop of files: its drag events list no
// "Files" type and its drop event's dataTransfer.files is empty. The desktop shell says instead
// that files are dragged over the page (hooks.draggingFiles) and, just before the drop event,
// puts their absolute paths beside the page (hooks.droppedPaths). Listening first, on the
// window's capture phase, we make the events look as they do elsewhere: "Files" among the types
// while files are dragged, and on the drop one File a path (empty, with the path's last segment as
// its name), whose path the page then asks for by that File.
export interface DroppedFile {
  name?: unknown
}

export interface DropHooks {
  draggingFiles?: unknown
  droppedPaths?: unknown
}

interface EventTargetLike {
  addEventListener?(type: string, listener: (event: Event) => void, capture: boolean): void
}

type FileMaker = (name: string) => object

const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1)

function addType(transfer: DataTransfer, type: string): void {
  const types = Array.from(transfer.types ?? [])
  if (types.includes(type)) return
  Object.defineProperty(transfer, 'types', { value: [...types, type], configurable: true })
}

// The paths of the files the view did give (another version of it may), matched by name in order.
function matchGivenFiles(given: ArrayLike<object>, paths: string[], known: WeakMap<object, string>): void {
  const free = [...paths]
  for (const file of Array.from(given)) {
    const name = (file as DroppedFile).name
    const at = free.findIndex((path) => lastSegment(path) === name)
    if (at < 0) continue
    known.set(file, free[at]!)
    free.splice(at, 1)
  }
}

export function watchDrops(
  target: EventTargetLike,
  hooks: DropHooks,
  makeFile: FileMaker = (name) => new File([], name),
): (file: DroppedFile) => string {
  const known = new WeakMap<object, string>()
  if (typeof target.addEventListener !== 'function') return () => ''
  const markFiles = (event: Event) => {
    const transfer = (event as DragEvent).dataTransfer
    if (hooks.draggingFiles === true && transfer) addType(transfer, 'Files')
  }
  target.addEventListener('dragenter', markFiles, true)
  target.addEventListener('dragover', markFiles, true)
  target.addEventListener(
    'drop',
    (event) => {
      const listed = hooks.droppedPaths
      hooks.droppedPaths = undefined // one drop's paths serve that drop only
      hooks.draggingFiles = false
      const transfer = (event as DragEvent).dataTransfer
      if (!Array.isArray(listed) || !transfer) return
      const paths = listed.filter((path): path is string => typeof path === 'string' && path !== '')
      if (paths.length === 0) return
      if ((transfer.files?.length ?? 0) > 0) {
        matchGivenFiles(transfer.files, paths, known)
        return
      }
      const files = paths.map((path) => {
        const file = makeFile(lastSegment(path))
        known.set(file, path)
        return file
      })
      Object.defineProperty(transfer, 'files', {
        value: Object.assign(files, { item: (index: number) => files[index] ?? null }),
        configurable: true,
      })
      addType(transfer, 'Files')
    },
    true,
  )
  return (file) => (typeof file === 'object' && file !== null ? (known.get(file) ?? '') : '')
}
