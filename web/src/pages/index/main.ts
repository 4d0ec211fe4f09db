import '@/styles/fonts-body'
import '@/styles/fonts-icons'
import { startPage } from '@/shared/startPage'
import { withElementPlus } from '@/shared/elementPlus'
import App from './App.vue'
import { createMainRouter } from './router'

startPage(App, { ui: withElementPlus(true), router: createMainRouter() })
