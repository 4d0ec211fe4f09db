export type FileKind =
  | 'word'
  | 'excel'
  | 'ppt'
  | 'pdf'
  | 'image'
  | 'video'
  | 'audio'
  | 'archive'
  | 'text'
  | 'md'
  | 'apk'
  | 'ipa'
  | 'dmg'
  | 'exe'
  | 'json'
  | 'code'
  | 'link'
  | 'plain-text'
  | 'file'

const extensionTable: Array<[FileKind, string[]]> = [
  ['word', ['doc', 'docx', 'docm']],
  ['excel', ['xls', 'xlsx', 'xlsm', 'csv']],
  ['ppt', ['ppt', 'pptx', 'pptm']],
  ['pdf', ['pdf']],
  ['image', ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg', 'ico', 'tiff', 'avif']],
  ['video', ['mp4', 'avi', 'mkv', 'mov', 'wmv', 'flv', 'webm']],
  ['audio', ['mp3', 'wav', 'flac', 'aac', 'ogg', 'wma', 'm4a']],
  ['archive', ['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'xz']],
  ['text', ['txt', 'log', 'rtf']],
  ['md', ['md']],
  ['apk', ['apk']],
  ['ipa', ['ipa']],
  ['dmg', ['dmg']],
  ['exe', ['exe', 'msi']],
  ['json', ['json']],
  ['code', ['js', 'ts', 'jsx', 'tsx', 'html', 'css', 'xml', 'py', 'java', 'c', 'cpp', 'h', 'vue', 'yaml', 'yml', 'sh', 'sql']],
]
const kindByExtension = new Map(extensionTable.flatMap(([kind, extensions]) => extensions.map((e) => [e, kind] as const)))

// The text after the last dot, or the whole name when it has none.
function tableExtension(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot >= 0 ? name.slice(dot + 1) : name
}

export function fileKind(mimeType = '', fileName = ''): FileKind {
  const name = fileName.trim().toLowerCase()
  if (name) {
    if (name === 'image') return 'image'
    const kind = kindByExtension.get(tableExtension(name))
    if (kind) return kind
  }
  const mime = mimeType.trim().toLowerCase()
  if (mime) {
    if (mime.startsWith('image/')) return 'image'
    if (mime.startsWith('video/')) return 'video'
    if (mime.startsWith('audio/')) return 'audio'
    if (mime.includes('markdown')) return 'md'
    if (mime.includes('pdf')) return 'pdf'
    if (['zip', 'rar', '7z', 'tar', 'gz'].some((word) => mime.includes(word))) return 'archive'
    if (mime.includes('word') || mime.includes('document')) return 'word'
    if (['excel', 'sheet', 'spreadsheet'].some((word) => mime.includes(word))) return 'excel'
    if (mime.includes('powerpoint') || mime.includes('presentation')) return 'ppt'
    if (mime === 'text/uri-list') return 'link'
    if (mime.includes('json')) return 'json'
    if (['javascript', 'html', 'css', 'xml', 'typescript'].some((word) => mime.includes(word))) return 'code'
    if (mime.includes('vnd.android.package-archive')) return 'apk'
    if (mime.includes('text/plain') || mime === 'text' || mime === 'plain-text') {
      return name.includes('.') && kindByExtension.get(tableExtension(name)) === 'text' ? 'text' : 'plain-text'
    }
  }
  return 'file'
}
