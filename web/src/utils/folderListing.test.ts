import { describe, expect, it } from 'vitest'
import { folderListing } from './folderListing'

describe('a folder listing from the program', () => {
  it.each([
    ['a whole folder', ['/f/a', '/f/b'], { files: ['/f/a', '/f/b'], leftOut: 0 }],
    ['a folder cut short', { files: ['/f/a', 7], truncated: true, leftOut: 12 }, { files: ['/f/a'], leftOut: 12 }],
    ['nothing readable', null, { files: [], leftOut: 0 }],
    ['a count that is no count', { files: [], leftOut: '3' }, { files: [], leftOut: 0 }],
  ])('reads %s', (_, reply, listing) => {
    expect(folderListing(reply)).toEqual(listing)
  })
})
