import { isRecord, textOr } from '../ownWindowMessages'

// The editor's start message as the native channel "open-markdown-editor" posts it: every key at
// the top level, {"type": "init-markdown-editor", "content", "pinned", "theme"}. The same cases
// are checked against the channel by the native tests (startMessage.fixture.json).
export interface EditorStart {
  type: 'init-markdown-editor'
  text: string
  pinned: boolean
  theme: string
}

export interface EditorThemeUpdate {
  type: 'markdown-editor-theme-update'
  theme: string
}

export type EditorMessage = EditorStart | EditorThemeUpdate

export function readEditorMessage(data: unknown): EditorMessage | null {
  if (!isRecord(data)) return null
  if (data.type === 'init-markdown-editor') {
    return {
      type: data.type,
      text: textOr(data.content, ''),
      pinned: data.pinned === true,
      theme: textOr(data.theme, 'light'),
    }
  }
  if (data.type === 'markdown-editor-theme-update') return { type: data.type, theme: textOr(data.theme, 'light') }
  return null
}
