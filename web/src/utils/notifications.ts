import { pageBridge } from '@/bridge/pageBridge'
import { t } from '@/i18n/useLanguage'
import { invoke } from './ipc'
import { readAppSettings } from './settings'

const clickActions = new Map<number, () => void>()
let nextNotificationId = 1

// A native notification's click comes back as "notification-click" {id}; its action runs once.
function subscribeToClicks() {
  try {
    pageBridge().on('notification-click', (payload) => {
      const id = (payload as { id?: unknown } | null)?.id
      if (typeof id !== 'number') return
      const action = clickActions.get(id)
      clickActions.delete(id)
      action?.()
    })
  } catch (error) {
    console.error('Failed to listen for notification clicks:', error)
  }
}
// Once per page, as the module loads: the microtask runs after the page's start-up has
// installed its bridge, before anything can show a notification.
queueMicrotask(subscribeToClicks)

function showWebNotification(title: string, body: string, action?: () => void) {
  const show = () => {
    const notification = new Notification(title, { body, silent: true })
    notification.onclick = (event) => {
      event.preventDefault()
      action?.()
    }
  }
  try {
    if (typeof Notification === 'undefined') return
    if (Notification.permission === 'granted') show()
    else if (Notification.permission !== 'denied') {
      void Notification.requestPermission()
        .then((permission) => permission === 'granted' && show())
        .catch((error) => console.error('Standard Web Notification failed:', error))
    }
  } catch (error) {
    console.error('Standard Web Notification failed:', error)
  }
}

export function showMessageNotification(title: string, body: string, action?: () => void): void {
  const detail = readAppSettings()?.notificationDetails ?? 'all'
  if (detail === 'none') return
  const shownBody = detail === 'sender' ? t('[收到一条新消息]') : body
  let id: number | null = null
  if (action) {
    id = nextNotificationId++
    clickActions.set(id, action)
  }
  invoke('show-notification', title, shownBody, id).catch((error) => console.error('[Notification] show-notification failed:', error))
  showWebNotification(title, shownBody, action)
}

export function playNotificationSound(): void {
  if (readAppSettings()?.notificationSound === false) return
  invoke('play-notification-sound').catch(() => {})
}
