import { startPage } from '@/shared/startPage'
import { withElementPlus } from '@/shared/elementPlus'
import App from './App.vue'

// The about window's component calls t() itself.
startPage(App, { ui: withElementPlus(), templateTranslation: false, reapplyTheme: true })
