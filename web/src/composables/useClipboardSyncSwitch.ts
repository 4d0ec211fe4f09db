import { ref } from 'vue'
import { pageBridge } from '@/bridge/pageBridge'
import { useAppSettings } from '@/stores/appSettings'
import { tips } from '@/utils/tips'

// The dashboard's clipboard sync switch. Turning it on waits for the privacy confirmation
// (`confirming` opens it); turning it off also stops file sync on the native side, while the
// stored file sync choice stays as it was.
export function useClipboardSyncSwitch() {
  const bridge = pageBridge()
  const settings = useAppSettings()
  const on = ref(settings.get('clipboardSync') === true)
  const confirming = ref(false)

  async function toggle(wanted: boolean): Promise<void> {
    if (wanted) {
      confirming.value = true
      return
    }
    on.value = false
    try {
      await bridge.invoke('set-clipboard-sync', false)
      bridge.invoke('set-clipboard-file-sync', false).catch((error) => console.error('[Dashboard] Failed to disable clipboard file sync:', error))
      settings.update({ clipboardSync: false })
      tips.success('已关闭剪贴板同步')
    } catch (error) {
      console.error('[Dashboard] Failed to disable clipboard sync:', error)
      tips.error('操作失败')
      on.value = true
    }
  }

  async function confirm(): Promise<void> {
    confirming.value = false
    on.value = true
    try {
      await bridge.invoke('set-clipboard-sync', true)
      settings.update({ clipboardSync: true })
      tips.success('已开启剪贴板同步')
    } catch (error) {
      console.error('[Dashboard] Failed to enable clipboard sync:', error)
      tips.error('设置剪贴板同步失败')
      on.value = false
    }
  }

  return { on, confirming, toggle, confirm }
}
