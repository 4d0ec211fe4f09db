// The one-time import of what older versions of the pages kept in browser storage. Nothing the user
// had is lost on the way: what does not parse, and what the database could not store, stays in the
// browser copy (said once in the log, with the count), and the store marks its import done only
// once it has been through it all.
import { pageBridge } from '@/bridge/pageBridge'
import { isRecord } from './shared'

// An old key as read: absent, unreadable (not JSON), or its parsed value.
export type OldKey = { kind: 'absent' } | { kind: 'unreadable' } | { kind: 'read'; value: unknown }

export function readOldKey(key: string): OldKey {
  const text = pageBridge().storage.getItem(key)
  if (text === null) return { kind: 'absent' }
  try {
    return { kind: 'read', value: JSON.parse(text) as unknown }
  } catch {
    return { kind: 'unreadable' }
  }
}

// The records of an old list, and the elements that are no records (kept, never sent).
export function splitRecords(list: readonly unknown[]): { records: Record<string, unknown>[]; others: unknown[] } {
  const records: Record<string, unknown>[] = []
  const others: unknown[] = []
  for (const element of list) (isRecord(element) ? records : others).push(element)
  return { records, others }
}

// Hands old data to the database; answers what it could not store, by member (see `notStoredOf`).
export async function importOldData(data: Record<string, unknown>): Promise<Record<string, unknown>> {
  const reply = await pageBridge().invoke('db:migrate:fromLocalStorage', data)
  return isRecord(reply) && isRecord(reply.notStored) ? reply.notStored : {}
}

// The elements of `list` that the database's answer names: all of them for true, those at the
// listed positions for a list, none otherwise.
export function notStoredOf<T>(list: readonly T[], answer: unknown): T[] {
  if (answer === true) return [...list]
  if (!Array.isArray(answer)) return []
  const positions = new Set(answer.filter((at): at is number => typeof at === 'number'))
  return list.filter((_, at) => positions.has(at))
}

// Leaves in the old key only what was not imported (`kept`, a JSON value, or nothing), and says
// once how many elements stayed behind.
export function keepLeftovers(key: string, kept: unknown, count: number, tag: string): void {
  const storage = pageBridge().storage
  if (count === 0) {
    storage.removeItem(key)
    return
  }
  storage.setItem(key, JSON.stringify(kept))
  console.warn(`${tag} ${count} old entries of "${key}" could not be imported; they stay in browser storage`)
}

// An old key that is not JSON, or not of the shape it should have, stays as it is.
export function keepUnreadable(key: string, tag: string): void {
  console.warn(`${tag} The old "${key}" could not be read; it stays in browser storage`)
}
