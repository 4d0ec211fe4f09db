import type { App } from 'vue'
import ElementPlus from 'element-plus'
import * as ElementPlusIcons from '@element-plus/icons-vue'
import 'element-plus/dist/index.css'
import 'element-plus/theme-chalk/dark/css-vars.css'

// Element Plus for the pages that use it; with `icons`, its icon components under their names.
export function withElementPlus(icons: boolean) {
  return (app: App) => {
    app.use(ElementPlus)
    if (icons) for (const [name, component] of Object.entries(ElementPlusIcons)) app.component(name, component)
  }
}
