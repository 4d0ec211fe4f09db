// The settings page's values, how they are read from and written to "app-settings", and the
// order in which changes reach the native side. No drawing here.
import { reactive } from 'vue'
import { versionLine } from '@/utils/appVersion'

export interface SettingsBridge {
  invoke(channel: string, ...args: unknown[]): Promise<unknown>
  send(channel: string, ...args: unknown[]): void
}

export interface SettingsValues {
  deviceName: string
  storagePath: string
  autoStart: boolean
  clipboardSync: boolean
  clipboardFileSync: boolean
  e2eEnabled: boolean
  allowInsecureData: boolean
  autoWriteReceivedToClipboard: boolean
  skipClipboardHistory: boolean
  stealthMode: boolean
  preventSleep: boolean
  notificationSound: boolean
  notificationDetails: 'all' | 'sender' | 'none'
  showUnreadBadge: boolean
  deletePermanently: boolean
  historyLimit: number
  chatMessageLimit: number
  autoUpdate: boolean
  language: string
}

export const settingsKey = 'app-settings'
export const httpPort = 38888
export const discoveryIntervals = [10, 30, 60, 120] as const

export const historyLimits = [100, 200, 300, 500, 1000, 2000, 3000, 5000, 8000, 10000] as const
export const chatMessageLimits = [100, 200, 300, 500, 1000, 2000, 3000, 5000] as const

export function defaultStorageFolder(platformText: string): string {
  const platform = platformText.toLowerCase()
  if (platform.includes('win')) return 'C:\\Users\\Public\\Documents\\Ombrelin'
  if (platform.includes('mac')) return '~/Documents/Ombrelin'
  return '~/Ombrelin'
}

export function defaultValues(deviceName: string, storagePath: string, language: string): SettingsValues {
  return {
    deviceName,
    storagePath,
    autoStart: true,
    clipboardSync: false,
    clipboardFileSync: false,
    e2eEnabled: true,
    allowInsecureData: false,
    autoWriteReceivedToClipboard: false,
    skipClipboardHistory: false,
    stealthMode: false,
    preventSleep: false,
    notificationSound: true,
    notificationDetails: 'all',
    showUnreadBadge: true,
    deletePermanently: false,
    historyLimit: 1000,
    chatMessageLimit: 500,
    autoUpdate: false,
    language,
  }
}

// The stored object, always these keys in this order.
export function settingsObject(values: SettingsValues): Record<string, unknown> {
  return {
    deviceName: values.deviceName,
    storagePath: values.storagePath,
    httpPort,
    autoStart: values.autoStart,
    clipboardSync: values.clipboardSync,
    clipboardFileSync: values.clipboardFileSync,
    e2eEnabled: values.e2eEnabled,
    allowInsecureData: values.allowInsecureData,
    autoWriteReceivedToClipboard: values.autoWriteReceivedToClipboard,
    skipClipboardHistory: values.skipClipboardHistory,
    stealthMode: values.stealthMode,
    preventSleep: values.preventSleep,
    notificationSound: values.notificationSound,
    notificationDetails: values.notificationDetails,
    showUnreadBadge: values.showUnreadBadge,
    deletePermanently: values.deletePermanently,
    historyLimit: values.historyLimit,
    chatMessageLimit: values.chatMessageLimit,
    autoUpdate: values.autoUpdate,
    language: values.language,
  }
}

const nonEmptyText = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined)
const storedBoolean = (value: unknown, absent: boolean) => (typeof value === 'boolean' ? value : absent)
const storedNumber = (value: unknown, absent: number) =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : absent

// Applies a stored object onto the values as each key is read back.
export function applyStored(values: SettingsValues, stored: Record<string, unknown>, defaultStorage: string): void {
  values.deviceName = nonEmptyText(stored.deviceName) ?? values.deviceName
  values.storagePath = nonEmptyText(stored.storagePath) ?? defaultStorage
  values.autoStart = storedBoolean(stored.autoStart, true)
  values.clipboardSync = Boolean(stored.clipboardSync)
  values.clipboardFileSync = Boolean(stored.clipboardFileSync)
  values.e2eEnabled = stored.e2eEnabled !== false
  values.allowInsecureData = stored.allowInsecureData === true
  values.autoWriteReceivedToClipboard = Boolean(stored.autoWriteReceivedToClipboard)
  values.skipClipboardHistory = stored.skipClipboardHistory === true
  values.stealthMode = Boolean(stored.stealthMode)
  values.preventSleep = storedBoolean(stored.preventSleep, false)
  values.notificationSound = stored.notificationSound !== false
  const details = stored.notificationDetails
  values.notificationDetails = details === 'sender' || details === 'none' ? details : 'all'
  values.showUnreadBadge = stored.showUnreadBadge !== false
  values.deletePermanently = storedBoolean(stored.deletePermanently, false)
  values.historyLimit = storedNumber(stored.historyLimit, 1000)
  values.chatMessageLimit = storedNumber(stored.chatMessageLimit, 500)
  values.autoUpdate = Boolean(stored.autoUpdate)
}

// The slider stop of a value: its place in the list, else the default stop.
export function stopOf(list: readonly number[], value: number, defaultStop: number): number {
  const index = list.indexOf(value)
  return index >= 0 ? index : defaultStop
}

export function intervalLabel(seconds: number): string {
  return seconds < 60 ? `${seconds} 秒` : `${seconds / 60} 分钟`
}

// A stored native switch: on for the text "true" or true; the default when nothing is stored.
export function storedSwitch(value: unknown, absent: boolean): boolean {
  if (value === null || value === undefined || value === '') return absent
  return value === true || value === 'true'
}

export function storedInterval(value: unknown): number {
  const parsed = Number.parseInt(String(value ?? ''), 10)
  return Number.isNaN(parsed) ? 30 : parsed
}

export interface SettingsDeps {
  bridge: SettingsBridge
  storage: Storage
  platformText: string
  language: { current(): string; set(code: string): Promise<void> | void }
  toast(text: string): void
  success(text: string): void
  // Reloads a store from the database after a limit shrank.
  reloadTransfers(): Promise<void>
  reloadChat(): Promise<void>
  now?: () => number
}

export type LimitKind = 'history' | 'chat'
export type ConfirmedSwitch = 'e2eOff' | 'insecureOn' | 'clipboardOn'

export interface ShrinkDialog {
  kind: LimitKind
  count: number
  target: number
  stop: number
}

const failed = (tag: string) => (error: unknown) => console.error(tag, error)

// The page's state and every action of its rows.
export function createSettings(deps: SettingsDeps) {
  const { bridge, storage } = deps
  const defaultStorage = defaultStorageFolder(deps.platformText)
  const state = reactive({
    values: defaultValues('', defaultStorage, deps.language.current()),
    loading: false,
    defaultName: 'My Device',
    committedName: '',
    savedPersonalKey: '',
    personalKeyInput: '',
    version: '1.0.0',
    buildDate: '',
    device: {} as Record<string, unknown>,
    autoDiscovery: true,
    discoveryInterval: 30,
    autoUpdateDeviceIp: true,
    // The committed stop of each limit slider, and the stop it shows (where the user let go).
    historyStop: 4,
    chatStop: 3,
    historyShownStop: 4,
    chatShownStop: 3,
    notificationPermission: 'unknown' as 'unknown' | 'on' | 'off',
    shrink: undefined as ShrinkDialog | undefined,
    confirming: undefined as ConfirmedSwitch | undefined,
    resetting: false,
    checkingUpdate: false,
    // The version of an update the last check found, shown in the about section's notice.
    updateVersion: undefined as string | undefined,
  })
  const values = state.values

  const invoke = (channel: string, ...args: unknown[]) => bridge.invoke(channel, ...args)
  const logged = (tag: string, channel: string, ...args: unknown[]) => invoke(channel, ...args).catch(failed(tag))

  async function save(): Promise<void> {
    values.language = deps.language.current()
    storage.setItem(settingsKey, JSON.stringify(settingsObject(values)))
    bridge.send('tray-update-self-name', values.deviceName)
    await logged('[Settings] Failed to update storage path in main process:', 'set-storage-path', values.storagePath)
    await logged('[Settings] Failed to update history limit in main process:', 'set-history-limit', values.historyLimit)
    await logged('[Settings] Failed to update chat message limit in main process:', 'set-chat-message-limit', values.chatMessageLimit)
  }

  async function loadDevice() {
    try {
      const device = ((await invoke('get-current-device')) ?? {}) as Record<string, unknown>
      state.device = device
      state.defaultName = nonEmptyText(device.defaultName) ?? nonEmptyText(device.name) ?? 'My Device'
      values.deviceName = nonEmptyText(device.name) ?? 'My Device'
    } catch (error) {
      console.error('[Settings] Failed to get device info:', error)
      values.deviceName = 'My Device'
      return
    }
    try {
      const line = versionLine(await invoke('get-app-version'))
      state.version = line.version
      state.buildDate = line.buildDate
    } catch (error) {
      console.error('[Settings] Failed to invoke get-app-version:', error)
    }
  }

  async function loadStored() {
    const key = await invoke('db:kv:get', 'set-e2e-personal-key').catch(() => null)
    state.savedPersonalKey = typeof key === 'string' ? key : ''
    state.personalKeyInput = state.savedPersonalKey
    const text = storage.getItem(settingsKey)
    if (text === null) {
      values.storagePath = defaultStorage
      storage.setItem(settingsKey, JSON.stringify(settingsObject(values)))
    } else {
      try {
        const stored = JSON.parse(text) as unknown
        if (!stored || typeof stored !== 'object' || Array.isArray(stored)) throw new Error('not an object')
        applyStored(values, stored as Record<string, unknown>, defaultStorage)
        if (typeof (stored as Record<string, unknown>).language === 'string') {
          await deps.language.set((stored as Record<string, string>).language as string)
          values.language = deps.language.current()
        }
      } catch (error) {
        console.error('[Settings] Failed to load settings:', error)
        values.storagePath = defaultStorage
      }
    }
    state.historyStop = state.historyShownStop = stopOf(historyLimits, values.historyLimit, 4)
    state.chatStop = state.chatShownStop = stopOf(chatMessageLimits, values.chatMessageLimit, 3)
  }

  // Each network value is read on its own, so one that cannot be read still lets the others load.
  // Only a value that was read and differs from what the row shows reaches the native side: a
  // failed read must never push the row's default over what the user stored there.
  async function loadNetwork() {
    const read = async (key: string): Promise<{ stored: unknown } | undefined> => {
      try {
        return { stored: await invoke('db:kv:get', key) }
      } catch (error) {
        console.error('[Settings] Failed to sync network settings on mount:', error)
        return undefined
      }
    }
    const discovery = await read('set-auto-discovery')
    const interval = await read('set-discovery-interval')
    const updateIp = await read('set-auto-update-device-ip')
    const discoveryOn = discovery && storedSwitch(discovery.stored, true)
    const seconds = interval && storedInterval(interval.stored)
    const updateIpOn = updateIp && storedSwitch(updateIp.stored, true)
    if (discoveryOn !== undefined && discoveryOn !== state.autoDiscovery) await setAutoDiscovery(discoveryOn)
    if (seconds !== undefined && seconds !== state.discoveryInterval) await setDiscoveryInterval(seconds)
    if (updateIpOn !== undefined && updateIpOn !== state.autoUpdateDeviceIp) await setAutoUpdateDeviceIp(updateIpOn)
  }

  // Mount: read everything, then bring the native side in line, one call after the other.
  async function load(): Promise<void> {
    state.loading = true
    await loadDevice()
    await loadStored()
    state.committedName = values.deviceName
    void logged('[SettingsView] Failed to set notification sound:', 'set-notification-sound', values.notificationSound)
    void logged('[SettingsView] Failed to set notification details:', 'set-notification-details', values.notificationDetails)
    void logged('[SettingsView] Failed to set show unread badge:', 'set-show-unread-badge', values.showUnreadBadge)
    await logged('[Settings] Failed to ensure storage directory:', 'ensure-directory', values.storagePath)
    try {
      values.autoStart = Boolean(await invoke('get-auto-start'))
    } catch (error) {
      console.error('[Settings] Failed to get auto start status:', error)
    }
    await logged('[Settings] Failed to sync stealth mode on mount:', 'set-stealth-mode', values.stealthMode)
    await logged('[Settings] Failed to sync prevent sleep on mount:', 'set-prevent-sleep', values.preventSleep)
    await logged('[Settings] Failed to sync delete permanently on mount:', 'set-delete-permanently', values.deletePermanently)
    await logged('[Settings] Failed to sync history limit on mount:', 'set-history-limit', values.historyLimit)
    await loadNetwork()
    await new Promise((resolve) => setTimeout(resolve, 100))
    state.loading = false
  }

  // The three network switches live natively only and act on every change, the load's too; a
  // failed call is logged and never escapes the page.
  async function setAutoDiscovery(on: boolean) {
    state.autoDiscovery = on
    await logged('[Settings] Failed to set auto discovery:', 'set-auto-discovery', on)
  }
  async function setDiscoveryInterval(seconds: number) {
    state.discoveryInterval = seconds
    await logged('[Settings] Failed to set discovery interval:', 'set-discovery-interval', String(seconds))
  }
  async function setAutoUpdateDeviceIp(on: boolean) {
    state.autoUpdateDeviceIp = on
    await logged('[Settings] Failed to set auto update device IP:', 'set-auto-update-device-ip', on)
  }

  // A name from elsewhere: the event's name, else the stored one; shown without a save.
  function nameFromElsewhere(detail: unknown): string | undefined {
    let name = typeof detail === 'string' ? detail : ''
    if (!name) {
      try {
        const stored = JSON.parse(storage.getItem(settingsKey) ?? 'null') as { deviceName?: unknown } | null
        name = typeof stored?.deviceName === 'string' ? stored.deviceName : ''
      } catch {
        name = ''
      }
    }
    if (!name) return undefined
    values.deviceName = name
    state.committedName = name
    return name
  }

  // Asked when the notification section shows and at every focus of the window.
  async function checkNotificationPermission(webPermission: () => string | undefined): Promise<void> {
    try {
      state.notificationPermission = (await invoke('check-notification-permission')) ? 'on' : 'off'
    } catch {
      state.notificationPermission = webPermission() === 'granted' ? 'on' : 'off'
    }
  }

  function openNotificationSettings(): void {
    invoke('open-system-notifications-settings').then(
      () => console.log('[Settings] Opened the system notification settings'),
      failed('[Settings] Failed to open the system notification settings:'),
    )
  }

  async function commitDeviceName(input: string): Promise<void> {
    if (state.loading) return
    const name = input.trim() || state.defaultName || 'My Device'
    values.deviceName = name
    if (name === state.committedName) return
    state.committedName = name
    await save()
    bridge.send('tray-update-self-name', name)
    window.dispatchEvent(new CustomEvent('self-device-name-updated', { detail: name }))
    deps.success('设备名称已保存')
  }

  // A switch whose native call comes first and whose change is saved only when it succeeded.
  type CallFirst = 'autoStart' | 'preventSleep' | 'deletePermanently' | 'stealthMode' | 'clipboardFileSync'
    | 'autoWriteReceivedToClipboard' | 'skipClipboardHistory'
  const callFirst: Record<CallFirst, { channel: string; toast: string; tag: string; keepOnFailure?: boolean }> = {
    autoStart: { channel: 'set-auto-start', toast: '设置开机启动失败', tag: '[Settings] Failed to set auto start:', keepOnFailure: true },
    preventSleep: { channel: 'set-prevent-sleep', toast: '设置防止休眠失败', tag: '[Settings] Failed to set prevent sleep:' },
    deletePermanently: { channel: 'set-delete-permanently', toast: '设置删除方式失败', tag: '[Settings] Failed to set delete permanently:' },
    stealthMode: { channel: 'set-stealth-mode', toast: '设置隐身模式失败', tag: '[Settings] Failed to set stealth mode:' },
    clipboardFileSync: { channel: 'set-clipboard-file-sync', toast: '设置文件同步失败', tag: '[Settings] Failed to set clipboard file sync:' },
    autoWriteReceivedToClipboard: { channel: 'set-auto-write-received-clipboard', toast: '设置失败', tag: '[Settings] Failed to set auto-write received:' },
    skipClipboardHistory: { channel: 'set-skip-clipboard-history', toast: '设置失败', tag: '[Settings] Failed to set skip clipboard history:' },
  }

  async function setCallFirst(key: CallFirst, on: boolean): Promise<void> {
    if (state.loading) return
    const row = callFirst[key]
    values[key] = on
    try {
      await invoke(row.channel, on)
      if (key === 'autoStart') console.log('[Settings] Auto start set to:', on)
      await save()
    } catch (error) {
      console.error(row.tag, error)
      deps.toast(row.toast)
      if (!row.keepOnFailure) values[key] = !on
    }
  }

  // The notification rows save before they call; a failed call is only logged.
  type SaveFirst = 'notificationSound' | 'notificationDetails' | 'showUnreadBadge'
  const saveFirst: Record<SaveFirst, { channel: string; tag: string }> = {
    notificationSound: { channel: 'set-notification-sound', tag: '[SettingsView] Failed to set notification sound:' },
    notificationDetails: { channel: 'set-notification-details', tag: '[SettingsView] Failed to set notification details:' },
    showUnreadBadge: { channel: 'set-show-unread-badge', tag: '[SettingsView] Failed to set show unread badge:' },
  }

  async function setSaveFirst<K extends SaveFirst>(key: K, value: SettingsValues[K]): Promise<void> {
    if (state.loading) return
    values[key] = value
    await save()
    await logged(saveFirst[key].tag, saveFirst[key].channel, value)
  }

  // Switches guarded by a confirmation: asking opens it and leaves the switch where it was.
  async function setGuarded(key: 'e2eEnabled' | 'allowInsecureData' | 'clipboardSync', on: boolean): Promise<void> {
    if (state.loading) return
    if (key === 'e2eEnabled' && !on) state.confirming = 'e2eOff'
    else if (key === 'allowInsecureData' && on) state.confirming = 'insecureOn'
    else if (key === 'clipboardSync' && on) state.confirming = 'clipboardOn'
    else if (key === 'e2eEnabled') await applyGuarded('set-e2e-enabled', 'e2eEnabled', true, '设置端对端加密失败', '[Settings] Failed to toggle E2E:')
    else if (key === 'allowInsecureData') await applyGuarded('set-allow-insecure-data', 'allowInsecureData', false, '设置失败', '[Settings] Failed to toggle allowInsecureData:')
    else await disableClipboardSync()
  }

  async function applyGuarded(channel: string, key: 'e2eEnabled' | 'allowInsecureData' | 'clipboardSync', on: boolean, toast: string, tag: string) {
    try {
      await invoke(channel, on)
      values[key] = on
      await save()
    } catch (error) {
      console.error(tag, error)
      deps.toast(toast)
      values[key] = !on
    }
  }

  async function disableClipboardSync() {
    try {
      await invoke('set-clipboard-sync', false)
      values.clipboardSync = false
      values.clipboardFileSync = false
      await logged('[Settings] Failed to set clipboard file sync:', 'set-clipboard-file-sync', false)
      await save()
    } catch (error) {
      console.error('[Settings] Failed to disable clipboard sync:', error)
      deps.toast('设置剪贴板同步失败')
      values.clipboardSync = true
    }
  }

  async function answerConfirmation(confirmed: boolean): Promise<void> {
    const asked = state.confirming
    state.confirming = undefined
    if (!confirmed || !asked) return
    if (asked === 'e2eOff') await applyGuarded('set-e2e-enabled', 'e2eEnabled', false, '设置端对端加密失败', '[Settings] Failed to toggle E2E:')
    else if (asked === 'insecureOn') await applyGuarded('set-allow-insecure-data', 'allowInsecureData', true, '设置失败', '[Settings] Failed to toggle allowInsecureData:')
    else await applyGuarded('set-clipboard-sync', 'clipboardSync', true, '设置剪贴板同步失败', '[Settings] Failed to enable clipboard sync:')
  }

  async function savePersonalKey(): Promise<void> {
    if (state.loading) return
    if (state.personalKeyInput === state.savedPersonalKey) return
    const key = state.personalKeyInput
    try {
      await invoke('set-e2e-personal-key', key)
      state.savedPersonalKey = key
      await save()
    } catch (error) {
      console.error('[Settings] Failed to set personal key:', error)
      deps.toast('保存私人密钥失败')
    }
  }

  async function setStoragePath(folder: string): Promise<void> {
    if (state.loading) return
    values.storagePath = folder
    await save()
  }

  async function chooseStorageFolder(): Promise<void> {
    if (state.loading) return
    try {
      const picked = (await invoke('select-directory')) as { canceled?: boolean; filePaths?: string[] } | null
      const folder = picked?.filePaths?.[0]
      if (picked?.canceled || !folder) return
      await setStoragePath(folder)
    } catch (error) {
      console.error('[Settings] Failed to select directory:', error)
      deps.toast('选择目录失败')
    }
  }

  async function currentCount(kind: LimitKind): Promise<number> {
    if (kind === 'history') {
      const all = await invoke('db:transfers:getAll')
      return Array.isArray(all) ? all.length : 0
    }
    const byDevice = ((await invoke('db:chat:getAll')) ?? {}) as Record<string, unknown>
    return Math.max(0, ...Object.values(byDevice).map((list) => (Array.isArray(list) ? list.length : 0)))
  }

  const limitList = (kind: LimitKind) => (kind === 'history' ? historyLimits : chatMessageLimits)

  function showStop(kind: LimitKind, stop: number) {
    if (kind === 'history') state.historyShownStop = stop
    else state.chatShownStop = stop
  }

  async function takeLimit(kind: LimitKind, stop: number, target: number) {
    if (kind === 'history') {
      values.historyLimit = target
      state.historyStop = stop
    } else {
      values.chatMessageLimit = target
      state.chatStop = stop
    }
    showStop(kind, stop)
    await save()
  }

  // The latest change of each slider; an answer to an older one is dropped, so replies that come
  // back out of order never commit a stop the user already left.
  const limitChanges: Record<LimitKind, number> = { history: 0, chat: 0 }

  // A limit slider was let go on a stop: a target below what is stored asks first, anything else
  // saves at once.
  async function changeLimit(kind: LimitKind, stop: number): Promise<void> {
    const change = ++limitChanges[kind]
    showStop(kind, stop)
    if (state.loading) {
      if (kind === 'history') state.historyStop = stop
      else state.chatStop = stop
      return
    }
    if (state.shrink) return
    const target = limitList(kind)[stop] ?? (kind === 'history' ? 1000 : 500)
    let count = 0
    try {
      count = await currentCount(kind)
    } catch (error) {
      console.error(kind === 'history' ? '[Settings] Failed to check history count:' : '[Settings] Failed to check chat message count:', error)
    }
    if (change !== limitChanges[kind] || state.shrink) return
    if (target < count) state.shrink = { kind, count, target, stop }
    else await takeLimit(kind, stop, target)
  }

  async function answerShrink(confirmed: boolean): Promise<void> {
    const shrink = state.shrink
    state.shrink = undefined
    if (shrink && !confirmed) showStop(shrink.kind, shrink.kind === 'history' ? state.historyStop : state.chatStop)
    if (!shrink || !confirmed) return
    await takeLimit(shrink.kind, shrink.stop, shrink.target)
    const reload = shrink.kind === 'history' ? deps.reloadTransfers : deps.reloadChat
    await reload().catch(
      failed(shrink.kind === 'history' ? '[Settings] Failed to reload transfer store:' : '[Settings] Failed to reload chat store:'),
    )
  }

  // Clears the pages' browser storage and asks the native side to reset.
  async function factoryReset(): Promise<boolean> {
    state.resetting = true
    storage.clear()
    try {
      await invoke('reset-all-data')
      return true
    } catch (error) {
      console.error('[Settings] Failed to reset data:', error)
      deps.toast('清空数据失败，请重试')
      state.resetting = false
      return false
    }
  }

  // The update check shows its busy state for at least a second, so a quick answer does not flicker.
  async function checkForUpdate(): Promise<void> {
    if (state.checkingUpdate || state.loading) return
    state.checkingUpdate = true
    state.updateVersion = undefined
    const shown = new Promise((resolve) => setTimeout(resolve, 1000))
    try {
      const [reply] = await Promise.all([invoke('check-for-update'), shown])
      const found = (reply ?? {}) as { hasUpdate?: unknown; version?: unknown }
      state.updateVersion = found.hasUpdate === true ? (typeof found.version === 'string' ? found.version : '') : undefined
    } catch (error) {
      console.error('[Settings] Failed to check for updates:', error)
      await shown
      state.updateVersion = undefined
    } finally {
      state.checkingUpdate = false
    }
  }

  async function setAutoUpdate(on: boolean): Promise<void> {
    if (state.loading) return
    values.autoUpdate = on
    await save()
  }

  return {
    state,
    load,
    checkForUpdate,
    setAutoUpdate,
    save,
    commitDeviceName,
    setCallFirst,
    setSaveFirst,
    setGuarded,
    answerConfirmation,
    savePersonalKey,
    setStoragePath,
    chooseStorageFolder,
    defaultStorage,
    changeLimit,
    answerShrink,
    setAutoDiscovery,
    setDiscoveryInterval,
    setAutoUpdateDeviceIp,
    nameFromElsewhere,
    checkNotificationPermission,
    openNotificationSettings,
    factoryReset,
  }
}

export type SettingsController = ReturnType<typeof createSettings>
