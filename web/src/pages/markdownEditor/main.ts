import { startPage } from '@/shared/startPage'
import App from './App.vue'

startPage(App)
