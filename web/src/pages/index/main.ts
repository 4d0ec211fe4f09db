import '@/styles/fonts-body'
import '@/styles/fonts-icons'
import { watch } from 'vue'
import { startPage } from '@/shared/startPage'
import { withElementPlus } from '@/shared/elementPlus'
import { shell } from '@/shell'
import { pageBridge } from '@/bridge/pageBridge'
import { useTransferService } from '@/services/transferService'
import { useTheme } from '@/stores/theme'
import App from './App.vue'
import { createMainRouter } from './router'
import { createFloatWidgetHost, type FloatWidgetSend } from './floatWidgetHost'

const router = createMainRouter()
// Where the window is, in its console: a way to see the page from outside it.
router.afterEach((to) => console.log('[Router] Showing', String(to.name ?? to.path)))
startPage(App, { ui: withElementPlus(), router })

// The floating widget sends through the main window, and only through it.
function installFloatWidgetHost() {
  const pageShell = shell()
  if (pageShell.label !== 'main') return
  const bridge = pageBridge()
  const transfers = useTransferService()
  const host = createFloatWidgetHost({
    emitToWidget: (event, payload) => pageShell.emitTo('floatWidget', event, payload),
    sendText: (text, deviceId) => transfers.sendText(text, deviceId),
    sendFilesByPath: (paths, deviceId, onIds) => transfers.sendFilesByPath(paths, deviceId, onIds),
  })
  bridge.on('transfer-progress', host.onTransferProgress)
  void pageShell.listen('float-widget:send', (payload) => void host.onSend(payload as FloatWidgetSend))
  void pageShell.listen('float-widget:cancel-send', (payload) => {
    const { requestId } = (payload ?? {}) as { requestId?: unknown }
    if (typeof requestId === 'string') host.onCancel(requestId)
  })
  void pageShell.listen('float-widget:closed', () => bridge.storage.setItem('float-widget-visible', 'false'))
  watch(useTheme().currentTheme, (theme) => void bridge.invoke('update-float-widget-theme', theme).catch(() => {}), { immediate: true })
}
installFloatWidgetHost()
