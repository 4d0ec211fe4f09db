import { startPage } from '@/shared/startPage'
import App from './App.vue'

// The float widget applies its own theme and keeps its root transparent.
startPage(App)
