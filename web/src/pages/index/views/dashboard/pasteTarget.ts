// Whether a paste belongs to the page: typing into a field, a selection list or an editable
// element keeps its paste.
export function pasteStaysInPage(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null
  if (!element || typeof element.closest !== 'function') return false
  return element.isContentEditable || element.closest('input, textarea, select, [contenteditable="true"]') !== null
}
