import { shallowRef } from 'vue'

// Files handed to the dashboard: set before navigating to it with an "action" query, taken by the
// dashboard when it sees the query.
const pendingUploadFiles = shallowRef<string[]>([])
const pendingShareFiles = shallowRef<string[]>([])

const paths = (list: unknown): string[] =>
  Array.isArray(list) ? list.filter((path): path is string => typeof path === 'string' && path !== '') : []

export function setPendingUploadFiles(list: unknown) {
  pendingUploadFiles.value = paths(list)
}

export function setPendingShareFiles(list: unknown) {
  pendingShareFiles.value = paths(list)
}

export function takePendingUploadFiles(): string[] {
  const taken = pendingUploadFiles.value
  pendingUploadFiles.value = []
  return taken
}

export function takePendingShareFiles(): string[] {
  const taken = pendingShareFiles.value
  pendingShareFiles.value = []
  return taken
}
