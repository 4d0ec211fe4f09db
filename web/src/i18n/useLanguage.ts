import { computed, ref, type ComputedRef, type Ref } from 'vue'
import zhTW from './zh-TW'
import en from './en'
import type { TranslationKey } from './keys'

export type Language = 'zh-CN' | 'zh-TW' | 'en'
export type LanguageSetting = Language | 'system'
export type TranslationTables = Partial<Record<Language, Partial<Record<string, string>>>>
export type TranslationParams = Record<string, unknown>

export const languageOptions: ReadonlyArray<{ value: Language; label: string }> = [
  { value: 'zh-CN', label: '简体中文' },
  { value: 'zh-TW', label: '繁體中文' },
  { value: 'en', label: 'English' },
]

const normalized: Record<string, LanguageSetting> = {
  zh: 'zh-CN',
  'zh-Hans': 'zh-CN',
  'zh-CN': 'zh-CN',
  'zh-Hant': 'zh-TW',
  'zh-TW': 'zh-TW',
  'zh-HK': 'zh-TW',
  en: 'en',
  'en-US': 'en',
  system: 'system',
}

export function normalizeLanguage(value: unknown): LanguageSetting {
  return typeof value === 'string' && Object.hasOwn(normalized, value) ? (normalized[value] ?? 'system') : 'system'
}

// The system language as the browser names it.
export function languageFromLocale(locale: string): Language {
  const lower = locale.toLowerCase()
  if (lower.includes('tw') || lower.includes('hk') || lower.includes('hant')) return 'zh-TW'
  if (lower.startsWith('zh')) return 'zh-CN'
  return 'en'
}

// Fills {name} placeholders; a missing or null parameter leaves nothing.
export function fillPlaceholders(text: string, params: TranslationParams, escape = false): string {
  return text.replace(/\{(\w+)\}/g, (_, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined
    if (value === undefined || value === null) return ''
    return escape ? escapeHtml(String(value)) : String(value)
  })
}

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
}

// What the language module needs of the page around it.
export interface LanguageEnvironment {
  storage: Pick<Storage, 'getItem' | 'setItem'>
  browserLanguage: string
  invoke(channel: string, ...args: unknown[]): Promise<unknown>
  send(channel: string, ...args: unknown[]): void
  on(channel: string, listener: (event: unknown, payload: unknown) => void): void
  onStorage(listener: (key: string | null, newValue: string | null) => void): void
}

export interface LanguageModule {
  currentLanguage: Ref<LanguageSetting>
  systemLanguage: Ref<Language>
  resolvedLanguage: ComputedRef<Language>
  languageOptions: typeof languageOptions
  t(key: TranslationKey, params?: TranslationParams): string
  // The same, for texts that go into HTML: the parameters (names of devices and files) are escaped.
  tHtml(key: TranslationKey, params?: TranslationParams): string
  // A text that came from elsewhere (a native reply, a peer's message): translated when the table
  // holds it, else shown as it is.
  translateText(text: string, params?: TranslationParams): string
  setLanguage(value: unknown): void
  // The start-up steps of a page; resolves once the stored setting and the system locale are read.
  start(environment: LanguageEnvironment): Promise<void>
}

export function createLanguage(tables: TranslationTables): LanguageModule {
  const currentLanguage = ref<LanguageSetting>('system')
  const systemLanguage = ref<Language>('zh-CN')
  const resolvedLanguage = computed<Language>(() =>
    currentLanguage.value === 'system' ? systemLanguage.value : currentLanguage.value,
  )
  let environment: LanguageEnvironment | undefined

  const lookup = (key: string): string => {
    const language = resolvedLanguage.value
    if (language === 'zh-CN') return key
    const table = tables[language]
    const text = table && Object.hasOwn(table, key) ? table[key] : ''
    return text || key
  }
  const t = (key: TranslationKey, params?: TranslationParams) =>
    params ? fillPlaceholders(lookup(key), params) : lookup(key)
  const tHtml = (key: TranslationKey, params?: TranslationParams) =>
    params ? fillPlaceholders(lookup(key), params, true) : lookup(key)

  const setLanguage = (value: unknown) => {
    currentLanguage.value = normalizeLanguage(value)
    if (!environment) return
    try {
      const stored = environment.storage.getItem('app-settings')
      const settings = stored ? JSON.parse(stored) : {}
      const object = settings && typeof settings === 'object' && !Array.isArray(settings) ? settings : {}
      object.language = currentLanguage.value
      environment.storage.setItem('app-settings', JSON.stringify(object))
    } catch (error) {
      console.error('[useLanguage] 保存语言设置失败:', error)
    }
    environment.send('app-language-updated', currentLanguage.value)
  }

  // Everything but the native locale is applied before the first await, so a page that starts
  // its language before mounting paints its first frame in the stored language; the native locale
  // follows whenever it answers, if ever.
  const start = async (env: LanguageEnvironment) => {
    environment = env
    systemLanguage.value = languageFromLocale(env.browserLanguage)
    try {
      const stored = env.storage.getItem('app-settings')
      const settings = stored ? JSON.parse(stored) : null
      currentLanguage.value = normalizeLanguage(settings?.language)
    } catch (error) {
      console.error('[useLanguage] 加载语言设置失败:', error)
    }
    try {
      env.send('app-language-updated', currentLanguage.value)
    } catch {
      // the native side learns the language at the next change
    }
    env.on('app-language-updated', (_event, payload) => {
      if (payload !== null && payload !== undefined && payload !== '') currentLanguage.value = normalizeLanguage(payload)
    })
    env.onStorage((key, newValue) => {
      if (key !== 'app-settings' || newValue === null) return
      try {
        const settings = JSON.parse(newValue)
        if (settings && typeof settings === 'object' && 'language' in settings) {
          currentLanguage.value = normalizeLanguage(settings.language)
        }
      } catch (error) {
        console.error('[useLanguage] 响应 storage 事件失败:', error)
      }
    })
    try {
      const locale = await env.invoke('get-system-locale')
      const language = normalizeLanguage(locale)
      if (typeof locale === 'string' && locale && language !== 'system') systemLanguage.value = language
    } catch {
      // no answer: the browser's language stays
    }
  }

  const translateText = (text: string, params?: TranslationParams) =>
    params ? fillPlaceholders(lookup(text), params) : lookup(text)

  return { currentLanguage, systemLanguage, resolvedLanguage, languageOptions, t, tHtml, translateText, setLanguage, start }
}

// The page's one language module, over the full translation table.
export const language = createLanguage({ 'zh-TW': zhTW, en })
export const t = language.t
export const tHtml = language.tHtml
export const translateText = language.translateText
export type { TranslationKey }

export function useLanguage() {
  const { currentLanguage, resolvedLanguage, t, setLanguage } = language
  return { currentLanguage, resolvedLanguage, languageOptions, t, setLanguage }
}

// Starts the page's language module over the page bridge and the browser storage.
export function startLanguage(): Promise<void> {
  const renderer = window.electron.ipcRenderer
  return language.start({
    storage: window.localStorage,
    browserLanguage: navigator.language || '',
    invoke: (channel, ...args) => renderer.invoke(channel, ...args),
    send: (channel, ...args) => renderer.send(channel, ...args),
    on: (channel, listener) => renderer.on(channel, listener),
    onStorage: (listener) => window.addEventListener('storage', (event) => listener(event.key, event.newValue)),
  })
}
