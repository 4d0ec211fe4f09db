import { describe, expect, it } from 'vitest'
import { queryToHandle, readDevicesQuery } from './devicesQuery'

describe('devices page query', () => {
  it.each([
    [{ tab: 'discovered' }, { tab: 'discovered' }],
    [{ tab: 'other', action: 'scan' }, { action: 'scan' }],
    [{ action: ['self', 'bind'] }, { action: 'self' }],
    [{ action: 'bind', tab: 'bound' }, { tab: 'bound', action: 'bind' }],
    [{ action: 'unbind' }, {}],
  ])('reads %j as %j', (query, expected) => {
    expect(readDevicesQuery(query)).toEqual(expected)
  })

  it('acts on any query at mount and later only on a stamped one', () => {
    expect(queryToHandle({}, true)).toBeUndefined()
    expect(queryToHandle({ action: 'scan' }, true)).toEqual({ action: 'scan' })
    expect(queryToHandle({ action: 'scan' }, false)).toBeUndefined()
    expect(queryToHandle({ action: 'scan', t: '17' }, false)).toEqual({ action: 'scan' })
  })
})
