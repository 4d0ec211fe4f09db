// Unbinding a device from the dashboard: the user confirms, and may clear its chats, transfers
// and received files with it.
import { pageBridge } from '@/bridge/pageBridge'
import { t } from '@/i18n/useLanguage'
import { useChatStore, useDeviceStore, useTransferStore, type Device } from '@/stores'
import { confirmUnbind } from '@/utils/appConfirm'
import { deviceDisplayName } from '@/utils/device'
import { tips } from '@/utils/tips'

export async function confirmAndUnbindDevice(device: Device, ask: (name: string) => Promise<boolean> = confirmUnbind): Promise<boolean> {
  const name = deviceDisplayName(device)
  let clearData: boolean
  try {
    clearData = await ask(name)
  } catch {
    return false
  }
  try {
    useDeviceStore().unbindDevice(device.id)
    if (clearData) {
      useChatStore().clearMessages(device.id, false)
      useTransferStore().clearDeviceTransfers(device.id)
      pageBridge()
        .invoke('delete-device-files', device.id)
        .catch(() => {})
    }
    tips.success(t(clearData ? '已解绑 {name}，并清空相关数据' : '已解绑 {name}', { name }))
    return true
  } catch {
    tips.error('解绑失败')
    return false
  }
}

// The record the device details window starts from: dates as milliseconds.
export const detailsRecord = (device: Device) => ({ ...device, lastSeen: device.lastSeen.getTime(), boundAt: device.boundAt?.getTime() })
