// Moved to @/composables/useContextMenu; this name stays for the pages that still import it from here.
export { placeMenu, useContextMenu } from '@/composables/useContextMenu'
