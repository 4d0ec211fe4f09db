import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'
import DashboardView from './views/dashboard/DashboardView.vue'

// The dashboard comes with the page; the other views load on their first visit.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: DashboardView },
  { path: '/devices', name: 'devices', component: () => import('./views/devices/DevicesView.vue') },
  { path: '/settings', name: 'settings', component: () => import('./views/settings/SettingsView.vue') },
  { path: '/chat', name: 'chat', component: () => import('./views/chat/ChatView.vue') },
  { path: '/history', name: 'history', component: () => import('./views/history/HistoryView.vue') },
]

export function createMainRouter() {
  return createRouter({ history: createWebHashHistory(), routes })
}
