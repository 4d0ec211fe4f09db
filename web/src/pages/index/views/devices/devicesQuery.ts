// What the devices page does for the query it was opened with. No drawing here.
import type { LocationQuery } from 'vue-router'

export interface DevicesQuery {
  tab?: 'bound' | 'discovered'
  action?: 'bind' | 'scan' | 'self'
}

const first = (value: LocationQuery[string] | undefined) => (Array.isArray(value) ? value[0] : value) ?? undefined

export function readDevicesQuery(query: LocationQuery): DevicesQuery {
  const tab = first(query.tab)
  const action = first(query.action)
  return {
    ...(tab === 'bound' || tab === 'discovered' ? { tab } : {}),
    ...(action === 'bind' || action === 'scan' || action === 'self' ? { action } : {}),
  }
}

// The mount takes any non-empty query; later changes only when stamped with "t", so going back to
// the page does not repeat its last action.
export function queryToHandle(query: LocationQuery, atMount: boolean): DevicesQuery | undefined {
  if (atMount ? Object.keys(query).length === 0 : first(query.t) === undefined) return undefined
  return readDevicesQuery(query)
}
