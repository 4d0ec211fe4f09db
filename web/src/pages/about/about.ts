import { isRecord, textOr } from '../ownWindowMessages'

export interface AboutStart {
  type: 'init-about'
  theme: string
}

export function readAboutMessage(data: unknown): AboutStart | null {
  if (!isRecord(data) || data.type !== 'init-about') return null
  return { type: 'init-about', theme: textOr(data.theme, 'light') }
}

export interface VersionLine {
  version: string
  buildDate: string
}

// The program's answer to "get-app-version"; the build date falls back to the day these pages
// were built.
export function versionLine(reply: unknown, pagesBuilt: string = __BUILD_DATE__): VersionLine {
  const record = isRecord(reply) ? reply : {}
  const version = textOr(record.version, '') || '1.0.0'
  const buildDate = textOr(record.buildDate, '') || pagesBuilt
  return { version, buildDate }
}

// The about window paints its root and body with the theme (it has no colour-scheme step).
export function paintAboutTheme(theme: string, doc: Document = document): void {
  const dark = theme === 'dark'
  const background = dark ? '#090b1a' : '#f8fafc'
  doc.documentElement.classList.toggle('dark', dark)
  doc.documentElement.style.backgroundColor = background
  doc.body.style.backgroundColor = background
}

// The maker's web site, fixed when the pages are built; empty opens nothing.
export const makerWebsite: string = __MAKER_WEBSITE__
