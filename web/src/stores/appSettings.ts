import { computed, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { useEventListener } from '@vueuse/core'
import { pageBridge } from '@/bridge/pageBridge'
import type { LanguageSetting } from '@/i18n/useLanguage'

// The user settings the pages keep in browser storage under "app-settings".
export interface AppSettings {
  deviceName: string
  storagePath: string
  httpPort: number
  autoStart: boolean
  clipboardSync: boolean
  clipboardFileSync: boolean
  e2eEnabled: boolean
  allowInsecureData: boolean
  autoWriteReceivedToClipboard: boolean
  skipClipboardHistory: boolean
  stealthMode: boolean
  preventSleep: boolean
  useInternalBrowser: boolean
  deletePermanently: boolean
  historyLimit: number
  chatMessageLimit: number
  notificationSound: boolean
  notificationDetails: 'all' | 'sender' | 'none'
  showUnreadBadge: boolean
  autoUpdate: boolean
  language: LanguageSetting
  skipShortcutPrompt: boolean
}

export const appSettingsKey = 'app-settings'

export interface CurrentDevice {
  defaultName?: unknown
  name?: unknown
}

function defaultStoragePath(platform: string): string {
  const lower = platform.toLowerCase()
  if (lower.includes('win')) return 'C:\\Users\\Public\\Documents\\Ombrelin'
  if (lower.includes('mac')) return '~/Documents/Ombrelin'
  return '~/Ombrelin'
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined
}

// The settings a first start writes, in this order. The language is the one in effect, "system" for
// a user who never chose one: the pages then keep following the system's language.
export function firstStartSettings(device: CurrentDevice | null | undefined, platform: string, language: LanguageSetting = 'system'): AppSettings {
  return {
    deviceName: nonEmptyText(device?.defaultName) ?? nonEmptyText(device?.name) ?? 'My Device',
    storagePath: defaultStoragePath(platform),
    httpPort: 12567,
    autoStart: true,
    clipboardSync: false,
    clipboardFileSync: false,
    e2eEnabled: true,
    allowInsecureData: false,
    autoWriteReceivedToClipboard: false,
    skipClipboardHistory: false,
    stealthMode: false,
    preventSleep: false,
    useInternalBrowser: true,
    deletePermanently: false,
    historyLimit: 1000,
    chatMessageLimit: 500,
    notificationSound: true,
    notificationDetails: 'all',
    showUnreadBadge: true,
    autoUpdate: false,
    language,
    skipShortcutPrompt: false,
  }
}

const shapeOf = firstStartSettings(null, '')
const notificationDetails = new Set(['all', 'sender', 'none'])
const languageSettings = new Set(['zh-CN', 'zh-TW', 'en', 'system'])

function fits<K extends keyof AppSettings>(key: K, value: unknown): value is AppSettings[K] {
  if (key === 'notificationDetails') return notificationDetails.has(value as string)
  if (key === 'language') return languageSettings.has(value as string)
  return typeof value === typeof shapeOf[key] && (typeof value !== 'number' || Number.isFinite(value))
}

// The stored object's settings that have the right type; keys of other types are left out.
export function typedSettings(stored: Record<string, unknown>): Partial<AppSettings> {
  const typed: Partial<Record<keyof AppSettings, unknown>> = {}
  for (const key of Object.keys(shapeOf) as Array<keyof AppSettings>) {
    if (Object.hasOwn(stored, key) && fits(key, stored[key])) typed[key] = stored[key]
  }
  return typed as Partial<AppSettings>
}

// The stored object as it stands: undefined when absent; throws when it is not a JSON object.
export function readStoredSettings(): Record<string, unknown> | undefined {
  const text = pageBridge().storage.getItem(appSettingsKey)
  if (text === null) return undefined
  const parsed: unknown = JSON.parse(text)
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('app-settings is not an object')
  return parsed as Record<string, unknown>
}

function readOrUndefined(): Record<string, unknown> | undefined {
  try {
    return readStoredSettings()
  } catch {
    return undefined
  }
}

// The "app-settings" object of this page: read at start, again when another window of the program
// writes it (a storage event) and after every write of this page.
export const useAppSettings = defineStore('appSettings', () => {
  const stored = shallowRef<Record<string, unknown> | undefined>(readOrUndefined())
  const exists = computed(() => stored.value !== undefined)
  const settings = computed<Partial<AppSettings>>(() => (stored.value ? typedSettings(stored.value) : {}))

  const reload = () => {
    stored.value = readOrUndefined()
  }
  if (typeof window !== 'undefined') {
    useEventListener(window, 'storage', (event: StorageEvent) => {
      if (event.key === appSettingsKey || event.key === null) reload()
    })
  }

  // A setting as stored now (read again from storage, so a value another window just wrote counts).
  function get<K extends keyof AppSettings>(key: K): AppSettings[K] | undefined {
    reload()
    return settings.value[key]
  }

  // Read, merge, write back; an unreadable object counts as empty.
  function update(patch: Partial<AppSettings>): void {
    const merged = { ...(readOrUndefined() ?? {}), ...patch }
    pageBridge().storage.setItem(appSettingsKey, JSON.stringify(merged))
    stored.value = merged
  }

  // Only where the object exists (the shortcut prompt's choice, for one).
  function updateIfPresent(patch: Partial<AppSettings>): void {
    if (readOrUndefined() !== undefined) update(patch)
  }

  // First start: writes the defaults when no object is stored; true when it wrote them.
  function writeFirstStartDefaults(device: CurrentDevice | null | undefined, platform: string, language?: LanguageSetting): boolean {
    if (pageBridge().storage.getItem(appSettingsKey) !== null) return false
    const defaults = firstStartSettings(device, platform, language)
    pageBridge().storage.setItem(appSettingsKey, JSON.stringify(defaults))
    stored.value = { ...defaults }
    return true
  }

  return { settings, exists, get, reload, update, updateIfPresent, writeFirstStartDefaults }
})
