import { isRecord, textOr } from '../ownWindowMessages'

export interface AboutStart {
  type: 'init-about'
  theme: string
}

export function readAboutMessage(data: unknown): AboutStart | null {
  if (!isRecord(data) || data.type !== 'init-about') return null
  return { type: 'init-about', theme: textOr(data.theme, 'light') }
}

// The about window paints its root and body with the theme (it has no colour-scheme step).
export function paintAboutTheme(theme: string, doc: Document = document): void {
  const dark = theme === 'dark'
  const background = dark ? '#090b1a' : '#f8fafc'
  doc.documentElement.classList.toggle('dark', dark)
  doc.documentElement.style.backgroundColor = background
  doc.body.style.backgroundColor = background
}
