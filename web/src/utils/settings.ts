// The user settings object of browser storage, or none when absent or unreadable.
export function readAppSettings(): Record<string, unknown> | undefined {
  try {
    const text = window.localStorage.getItem('app-settings')
    if (!text) return undefined
    const parsed = JSON.parse(text)
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : undefined
  } catch {
    return undefined
  }
}
