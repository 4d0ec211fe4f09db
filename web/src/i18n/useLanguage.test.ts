import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createLanguage, normalizeLanguage, type LanguageEnvironment } from './useLanguage'

const tables = {
  'zh-TW': { '{count} 个文件': '{count} 個檔案', 确定: '確定', 空: '' },
  en: { '{count} 个文件': '{count} files', 确定: 'OK', '正在向 "{name}" 发送绑定申请，<br>等待对方确认...': 'Sending to "{name}",<br>waiting...' },
}

function environment(overrides: Partial<LanguageEnvironment> = {}) {
  const store = new Map<string, string>()
  const sent: unknown[][] = []
  const listeners: Array<(event: unknown, payload: unknown) => void> = []
  const storageListeners: Array<(key: string | null, value: string | null) => void> = []
  const env: LanguageEnvironment = {
    storage: { getItem: (key) => store.get(key) ?? null, setItem: (key, value) => void store.set(key, value) },
    browserLanguage: 'zh-CN',
    invoke: async () => null,
    send: (...args) => void sent.push(args),
    on: (_channel, listener) => void listeners.push(listener),
    onStorage: (listener) => void storageListeners.push(listener),
    ...overrides,
  }
  return { env, store, sent, listeners, storageListeners }
}

describe('normalizeLanguage', () => {
  it.each([
    ['zh', 'zh-CN'],
    ['zh-Hans', 'zh-CN'],
    ['zh-CN', 'zh-CN'],
    ['zh-Hant', 'zh-TW'],
    ['zh-TW', 'zh-TW'],
    ['zh-HK', 'zh-TW'],
    ['en', 'en'],
    ['en-US', 'en'],
    ['system', 'system'],
    ['fr', 'system'],
    ['EN', 'system'],
    ['toString', 'system'],
    [3, 'system'],
    [null, 'system'],
    [undefined, 'system'],
  ])('%s gives %s', (value, expected) => {
    expect(normalizeLanguage(value)).toBe(expected)
  })
})

describe('t', () => {
  it('fills placeholders in English, leaves them without parameters, empties null ones', () => {
    const language = createLanguage(tables)
    language.currentLanguage.value = 'en'
    expect(language.t('{count} 个文件', { count: 3 })).toBe('3 files')
    expect(language.t('{count} 个文件')).toBe('{count} files')
    expect(language.t('{count} 个文件', { count: null })).toBe(' files')
    expect(language.t('{count} 个文件', {})).toBe(' files')
  })

  it('gives the key for zh-CN, for a missing key, and for an empty translation', () => {
    const language = createLanguage(tables)
    language.currentLanguage.value = 'zh-CN'
    expect(language.t('确定')).toBe('确定')
    expect(language.t('{count} 个文件', { count: 2 })).toBe('2 个文件')
    for (const setting of ['zh-TW', 'en'] as const) {
      language.currentLanguage.value = setting
      expect(language.translateText('不是键')).toBe('不是键')
      expect(language.t('已置顶')).toBe('已置顶')
      expect(language.translateText('constructor')).toBe('constructor')
    }
    language.currentLanguage.value = 'zh-TW'
    expect(language.translateText('空')).toBe('空')
    expect(language.t('确定')).toBe('確定')
  })

  it('escapes parameters that go into HTML but keeps the markup of the text', () => {
    const language = createLanguage(tables)
    language.currentLanguage.value = 'en'
    expect(language.tHtml('正在向 "{name}" 发送绑定申请，<br>等待对方确认...', { name: '<img src=x onerror=alert(1)>' })).toBe(
      'Sending to "&lt;img src=x onerror=alert(1)&gt;",<br>waiting...',
    )
  })
})

describe('start and setLanguage', () => {
  it('resolves system from the browser language when the native side does not answer', async () => {
    const language = createLanguage(tables)
    const { env } = environment({
      browserLanguage: 'zh-Hant-TW',
      invoke: () => Promise.reject('no answer'),
    })
    await language.start(env)
    expect(language.currentLanguage.value).toBe('system')
    expect(language.resolvedLanguage.value).toBe('zh-TW')
    expect(language.t('确定')).toBe('確定')
  })

  it.each([
    ['en-GB', null, 'en'],
    ['zh-SG', null, 'zh-CN'],
    ['zh-HK', null, 'zh-TW'],
    ['en-US', 'zh-CN', 'zh-CN'],
    ['en-US', '', 'en'],
    ['en-US', 'klingon', 'en'],
  ])('browser %s with native locale %s resolves to %s', async (browser, locale, expected) => {
    const language = createLanguage(tables)
    await language.start(environment({ browserLanguage: browser, invoke: async () => locale }).env)
    expect(language.resolvedLanguage.value).toBe(expected)
  })

  it('reads the stored setting, tells the native side, and follows events and storage changes', async () => {
    const language = createLanguage(tables)
    const { env, store, sent, listeners, storageListeners } = environment()
    store.set('app-settings', JSON.stringify({ language: 'zh-HK', other: 1 }))
    await language.start(env)
    expect(language.currentLanguage.value).toBe('zh-TW')
    expect(sent).toEqual([['app-language-updated', 'zh-TW']])
    listeners[0]!({ sender: 'x' }, 'en-US')
    expect(language.currentLanguage.value).toBe('en')
    listeners[0]!({ sender: 'x' }, '')
    expect(language.currentLanguage.value).toBe('en')
    storageListeners[0]!('app-settings', JSON.stringify({ language: 'zh' }))
    expect(language.currentLanguage.value).toBe('zh-CN')
    storageListeners[0]!('app-settings', JSON.stringify({ theme: 'dark' }))
    storageListeners[0]!('other', JSON.stringify({ language: 'en' }))
    expect(language.currentLanguage.value).toBe('zh-CN')
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    storageListeners[0]!('app-settings', '{broken')
    expect(error).toHaveBeenCalledWith('[useLanguage] 响应 storage 事件失败:', expect.anything())
    error.mockRestore()
  })

  it('applies the stored language at once, and the native locale whenever it answers', async () => {
    let answer: (locale: unknown) => void = () => {}
    const late = () => new Promise((resolve) => (answer = resolve))
    const stored = createLanguage(tables)
    const first = environment({ invoke: late })
    first.store.set('app-settings', JSON.stringify({ language: 'en' }))
    void stored.start(first.env)
    expect(stored.t('确定')).toBe('OK')
    expect(first.sent).toEqual([['app-language-updated', 'en']])
    first.listeners[0]!({}, 'zh-TW')
    expect(stored.t('确定')).toBe('確定')

    const system = createLanguage(tables)
    const second = environment({ invoke: late, browserLanguage: 'en-US' })
    const started = system.start(second.env)
    expect(system.resolvedLanguage.value).toBe('en')
    answer('zh-Hant')
    await started
    expect(system.resolvedLanguage.value).toBe('zh-TW')
  })

  it('keeps system on an unreadable stored setting', async () => {
    const language = createLanguage(tables)
    const { env, store } = environment()
    store.set('app-settings', '{broken')
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await language.start(env)
    expect(error).toHaveBeenCalledWith('[useLanguage] 加载语言设置失败:', expect.anything())
    error.mockRestore()
    expect(language.currentLanguage.value).toBe('system')
  })

  it('setLanguage stores the field, keeps the other settings and tells the native side', async () => {
    const language = createLanguage(tables)
    const { env, store, sent } = environment()
    store.set('app-settings', JSON.stringify({ theme: 'dark', language: 'zh-CN' }))
    await language.start(env)
    language.setLanguage('en')
    await nextTick()
    expect(JSON.parse(store.get('app-settings')!)).toEqual({ theme: 'dark', language: 'en' })
    expect(sent.at(-1)).toEqual(['app-language-updated', 'en'])
    expect(language.t('确定')).toBe('OK')
  })

  it('setLanguage still tells the native side when the storage write fails', async () => {
    const language = createLanguage(tables)
    const { env, sent } = environment({
      storage: {
        getItem: () => null,
        setItem: () => {
          throw new Error('quota')
        },
      },
    })
    await language.start(env)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    language.setLanguage('zh-TW')
    error.mockRestore()
    expect(sent.at(-1)).toEqual(['app-language-updated', 'zh-TW'])
    expect(language.currentLanguage.value).toBe('zh-TW')
  })
})
