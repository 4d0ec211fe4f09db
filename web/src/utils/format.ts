import { language, t } from '@/i18n/useLanguage'

const units = ['B', 'KB', 'MB', 'GB', 'TB']
const dayMs = 86_400_000

export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return '0 B'
  // Less than one byte stays in bytes; bytes are whole.
  const index = Math.max(0, Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), units.length - 1))
  const value = bytes / 1024 ** index
  return `${index === 0 ? String(Math.round(value)) : value.toFixed(1)} ${units[index]}`
}

export function formatSpeed(bytesPerSecond: number): string {
  return bytesPerSecond > 0 ? `${formatBytes(bytesPerSecond)}/s` : ''
}

const two = (value: number) => String(value).padStart(2, '0')

export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds))
  return `${Math.floor(whole / 60)}:${two(whole % 60)}`
}

const hoursMinutes = (date: Date) => `${two(date.getHours())}:${two(date.getMinutes())}`

// One formatter for every message: making one for each call costs more than the formatting.
const clockFormat = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false })

// A message's clock time: two-digit hours and minutes, the same in every page language; nothing
// for a time that is no date (a damaged stored time), rather than failing the row that shows it.
export function formatClockTime(value: Date | number): string {
  const ms = value instanceof Date ? value.getTime() : new Date(value).getTime()
  return Number.isNaN(ms) ? '' : clockFormat.format(ms)
}

function midnight(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime()
}

export function formatListTime(ms: number | null | undefined, now = new Date()): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return ''
  const today = midnight(now)
  const date = new Date(ms)
  if (ms >= today) return hoursMinutes(date)
  if (ms >= today - dayMs) return t('昨天')
  return `${date.getMonth() + 1}/${date.getDate()}`
}

export function formatDayTime(value: Date | number, now = new Date()): string {
  const date = value instanceof Date ? value : new Date(value)
  const ms = date.getTime()
  const today = midnight(now)
  const time = hoursMinutes(date)
  if (ms >= today) return t('今天 {time}', { time })
  if (ms >= today - dayMs) return t('昨天 {time}', { time })
  return `${date.getMonth() + 1}/${date.getDate()} ${time}`
}

export function formatRelativeTime(value: Date | number, now = new Date()): string {
  const date = value instanceof Date ? value : new Date(value)
  const age = now.getTime() - date.getTime()
  if (age < 60_000) return t('刚刚')
  if (age < 3_600_000) return t('{n}分钟前', { n: Math.floor(age / 60_000) })
  if (age < dayMs) return t('{n}小时前', { n: Math.floor(age / 3_600_000) })
  if (age < 2 * dayMs) return t('昨天')
  if (age < 7 * dayMs) return t('{n}天前', { n: Math.floor(age / dayMs) })
  // Older: the date and time as the page's language writes them.
  return date.toLocaleString(language.resolvedLanguage.value, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' })
}
