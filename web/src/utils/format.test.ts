import { afterEach, describe, expect, it } from 'vitest'
import { language } from '@/i18n/useLanguage'
import {
  formatBytes,
  formatClockTime,
  formatDayTime,
  formatDuration,
  formatListTime,
  formatRelativeTime,
  formatSpeed,
} from './format'

describe('sizes and speeds', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [1, '1 B'],
    [0.4, '0 B'],
    [0.5, '1 B'],
    [100.7, '101 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576 * 1.25, '1.3 MB'],
    [1024 ** 4 * 3, '3.0 TB'],
    [1024 ** 5 * 2, '2048.0 TB'],
  ])('formatBytes(%s) = %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text)
  })

  it.each([
    [0, ''],
    [-1, ''],
    [2048, '2.0 KB/s'],
  ])('formatSpeed(%s) = %s', (speed, text) => {
    expect(formatSpeed(speed)).toBe(text)
  })
})

describe('times', () => {
  const now = new Date(2026, 5, 15, 14, 30, 0)
  const at = (day: number, hours: number, minutes: number) => new Date(2026, 5, day, hours, minutes).getTime()

  it.each([
    [75, '1:15'],
    [5, '0:05'],
    [0, '0:00'],
    [3600, '60:00'],
  ])('formatDuration(%s) = %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text)
  })

  it.each([
    [null, ''],
    [at(15, 0, 0), '00:00'],
    [at(15, 9, 7), '09:07'],
    [at(14, 23, 59), '昨天'],
    [at(14, 0, 0), '昨天'],
    [at(13, 23, 59), '6/13'],
  ])('formatListTime(%s) = %s', (ms, text) => {
    expect(formatListTime(ms, now)).toBe(text)
  })

  it.each([
    [at(15, 8, 1), '今天 08:01'],
    [at(14, 20, 0), '昨天 20:00'],
    [at(3, 7, 9), '6/3 07:09'],
  ])('formatDayTime(%s) = %s', (ms, text) => {
    expect(formatDayTime(ms, now)).toBe(text)
  })

  it.each([
    [30_000, '刚刚'],
    [59_999, '刚刚'],
    [60_000, '1分钟前'],
    [90 * 60_000, '1小时前'],
    [23.9 * 3_600_000, '23小时前'],
    [30 * 3_600_000, '昨天'],
    [2 * 86_400_000, '2天前'],
    [6.9 * 86_400_000, '6天前'],
  ])('formatRelativeTime of %s ms ago = %s', (age, text) => {
    expect(formatRelativeTime(new Date(now.getTime() - age), now)).toBe(text)
  })

  afterEach(() => language.setLanguage('zh-CN'))

  it.each([
    ['zh-CN', '2026/06/01 08:05'],
    ['en', '06/01/2026, 08:05 AM'],
  ])('formatRelativeTime of a week ago is the date and time as %s writes them', (code, text) => {
    language.setLanguage(code)
    expect(formatRelativeTime(new Date(2026, 5, 1, 8, 5), now)).toBe(text)
  })

  it.each(['zh-CN', 'en'])('formatClockTime gives two-digit hours and minutes in %s too', (code) => {
    language.setLanguage(code)
    expect(formatClockTime(new Date(2026, 5, 1, 8, 5))).toBe('08:05')
    expect(formatClockTime(new Date(2026, 5, 1, 0, 7).getTime())).toBe('00:07')
    expect(formatClockTime(new Date(2026, 5, 1, 21, 30))).toBe('21:30')
  })

  it.each([new Date(Number.NaN), Number.NaN, Number.POSITIVE_INFINITY, 1e300])('formatClockTime answers nothing for a time that is no date: %s', (value) => {
    expect(formatClockTime(value)).toBe('')
  })
})
