import '@/styles/fonts-icons'
import { startPage } from '@/shared/startPage'
import { withElementPlus } from '@/shared/elementPlus'
import App from './App.vue'

startPage(App, { ui: withElementPlus() })
