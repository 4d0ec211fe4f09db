import { createRouter, createWebHashHistory } from 'vue-router'
import '@/styles/fonts-body'
import '@/styles/fonts-icons'
import { startPage } from '@/shared/startPage'
import { withElementPlus } from '@/shared/elementPlus'
import App from './App.vue'

// The main window's views register their routes here with their own work.
const router = createRouter({ history: createWebHashHistory(), routes: [{ path: '/', component: { render: () => null } }] })

startPage(App, { ui: withElementPlus(true), router })
