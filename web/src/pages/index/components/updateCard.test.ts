import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextCardState, type CardState } from './updateCard'

beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}))

const downloading: CardState = { status: 'downloading', version: '1.0.19', notes: '', message: '', percent: 40, silent: false, downloadError: false }

describe('update card', () => {
  it.each([
    [{ status: 'checking', isSilent: true }],
    [{ status: 'not-available', isSilent: true }],
    [{ status: 'error', isSilent: true, message: 'x' }],
    [{ status: 'available', isSilent: true, version: '1.0.19' }],
    [{ status: 'available', isSilent: true, version: 'v1.0.18' }],
    [{ status: 'bogus' }],
  ])('keeps %o hidden while 1.0.19 is skipped', (payload) => {
    expect(nextCardState(payload, undefined, '1.0.19')).toBeUndefined()
  })

  it('shows a skipped version when the user asked', () => {
    expect(nextCardState({ status: 'available', isSilent: false, version: '1.0.19', releaseNotes: 'fixes' }, undefined, '1.0.19')).toMatchObject({
      status: 'available',
      notes: 'fixes',
    })
  })

  it.each([
    [{ status: 'downloading', percent: '57.6' }, 58],
    [{ status: 'downloading', percent: 140 }, 100],
    [{ status: 'downloading' }, 40],
    [{ status: 'downloading', percent: 'soon' }, 40],
  ])('reads the percent of %o as %i', (payload, percent) => {
    expect(nextCardState(payload, downloading, '')?.percent).toBe(percent)
  })

  it('marks an error during a download as a download error', () => {
    expect(nextCardState({ status: 'error', message: 'broken' }, downloading, '')).toMatchObject({ downloadError: true, message: 'broken' })
    expect(nextCardState({ status: 'error', message: 'broken' }, undefined, '')?.downloadError).toBe(false)
  })
})
