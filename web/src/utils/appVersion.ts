export interface VersionLine {
  version: string
  buildDate: string
}

// The build date shown when the program names none.
export const fallbackBuildDate = '20260907'

// The program's answer to "get-app-version", as the settings page and the about window show it.
export function versionLine(reply: unknown): VersionLine {
  const record = (typeof reply === 'object' && reply !== null ? reply : {}) as Record<string, unknown>
  const text = (value: unknown) => (typeof value === 'string' ? value : '')
  return { version: text(record.version) || '1.0.0', buildDate: text(record.buildDate) || fallbackBuildDate }
}

// The maker's web site, fixed when the pages are built. Its documents (agreement, privacy) are
// pages of that site; without one there is nothing to open, and the pages offer no such links.
export const makerSite = { website: __MAKER_WEBSITE__ as string }
