// The page's stores. Each accessor gives the same store on every call in a page; its first call
// starts it (loads from the database, subscribes to its events).
export { useAppSettings, firstStartSettings, type AppSettings } from './appSettings'
export { useChatStore, type ChatMessage } from './chat'
export { useTransferStore, type TransferRecord } from './transfers'
export { useDeviceStore, type Device } from './devices'
export { useFavoriteStore, useFavoriteDialog, pickGroupColor, type Favorite, type FavoriteGroup } from './favorites'
export { useMenuStore } from './menu'
