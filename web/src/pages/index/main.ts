import { createRouter, createWebHashHistory } from 'vue-router'
import '@/styles/fonts-body'
import '@/styles/fonts-icons'
import { startPage } from '@/shared/startPage'
import { withElementPlus } from '@/shared/elementPlus'
import App from './App.vue'

const router = createRouter({ history: createWebHashHistory(), routes: [{ path: '/', component: App }] })

startPage(App, { ui: withElementPlus(true), router })
