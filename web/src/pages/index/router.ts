import { createRouter, createWebHashHistory, type LocationQueryRaw, type RouteRecordRaw, type Router } from 'vue-router'
import DashboardView from './views/dashboard/DashboardView.vue'

// Views kept alive by the window's view cache, keyed by route path.
export const viewCacheLimit = 10

// The dashboard comes with the page; the other views load on their first visit.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: DashboardView },
  { path: '/devices', name: 'devices', component: () => import('./views/devices/DevicesView.vue') },
  { path: '/settings', name: 'settings', component: () => import('./views/settings/SettingsView.vue') },
  { path: '/chat', name: 'chat', component: () => import('./views/chat/ChatView.vue') },
  { path: '/history', name: 'history', component: () => import('./views/history/HistoryView.vue') },
]

export function createMainRouter(history = createWebHashHistory()) {
  return createRouter({ history, routes })
}

// A query stamped with the current time as "t": going to the same place twice still changes the
// query, so the view there reacts again.
export function stampedQuery(query: LocationQueryRaw = {}, now = Date.now()): LocationQueryRaw {
  return { ...query, t: String(now) }
}

// The navigations the window makes by itself (menu, tray, events, hand-overs).
export function navigateStamped(router: Router, path: string, query: LocationQueryRaw = {}) {
  return router.push({ path, query: stampedQuery(query) })
}
