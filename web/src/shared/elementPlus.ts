import type { App } from 'vue'
import { ElMessage } from 'element-plus'
// The styles of the components the pages use, each with those of the parts it is made of.
import 'element-plus/es/components/button/style/css'
import 'element-plus/es/components/checkbox/style/css'
import 'element-plus/es/components/config-provider/style/css'
import 'element-plus/es/components/dialog/style/css'
import 'element-plus/es/components/drawer/style/css'
import 'element-plus/es/components/input/style/css'
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/option/style/css'
import 'element-plus/es/components/popover/style/css'
import 'element-plus/es/components/select/style/css'
import 'element-plus/es/components/slider/style/css'
import 'element-plus/es/components/switch/style/css'
import 'element-plus/es/components/tooltip/style/css'
import 'element-plus/theme-chalk/dark/css-vars.css'

// Element Plus for the pages that use it. Components are imported where they are used, so a page
// carries only the ones it shows: the library as a whole is most of a page's script, and a page's
// first paint waits for its script. For the same reason no icon component is registered by name:
// no page names one in a template (Element Plus's own components import theirs). Messages take
// the page's application context.
export function withElementPlus() {
  return (app: App) => {
    app.use(ElMessage)
  }
}
