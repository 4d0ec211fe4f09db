import { compareVersions } from '@/bridge/updater'

export type UpdateStatus = 'checking' | 'available' | 'not-available' | 'error' | 'downloading' | 'downloaded'

export interface CardState {
  status: UpdateStatus
  version: string
  notes: string
  message: string
  percent: number
  silent: boolean
  downloadError: boolean
}

const statuses: readonly string[] = ['checking', 'available', 'not-available', 'error', 'downloading', 'downloaded']

function percentOf(value: unknown): number | undefined {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(number) ? Math.min(100, Math.max(0, Math.round(number))) : undefined
}

// The card's next state for an "updater-status" payload, or undefined when the payload is not
// shown: silent checks show only what they found, and a skipped version found silently stays
// hidden.
export function nextCardState(payload: unknown, shown: CardState | undefined, skippedVersion: string): CardState | undefined {
  if (!payload || typeof payload !== 'object') return undefined
  const given = payload as Record<string, unknown>
  const status = given.status
  if (typeof status !== 'string' || !statuses.includes(status)) return undefined
  const silent = given.isSilent === true
  if (silent && (status === 'not-available' || status === 'checking' || status === 'error')) return undefined
  const version = typeof given.version === 'string' ? given.version : ''
  if (silent && status === 'available' && compareVersions(version, skippedVersion) <= 0) {
    console.log(`[UpdateNotification] Auto update skipped: ${version} <= ${skippedVersion}`)
    return undefined
  }
  const wasDownloading = shown?.status === 'downloading'
  const notes = typeof given.notes === 'string' ? given.notes : typeof given.releaseNotes === 'string' ? given.releaseNotes : ''
  return {
    status: status as UpdateStatus,
    version: version || shown?.version || '',
    notes,
    message: typeof given.message === 'string' ? given.message : '',
    percent: percentOf(given.percent) ?? (wasDownloading ? (shown?.percent ?? 0) : 0),
    silent,
    downloadError: given.isDownloadError === true || (status === 'error' && wasDownloading),
  }
}
