// What the dashboard and the devices page do with a bound device: unbind it once the user agrees
// (clearing its data when asked), and the record its details window starts from.
import { useDeviceStore, type Device } from '@/stores'
import { confirmUnbind } from '@/utils/appConfirm'
import { deviceDisplayName } from '@/utils/device'
import { t } from '@/i18n/useLanguage'
import { tips } from '@/utils/tips'

// Asks, then unbinds the bound device `id` and, when the user ticked the box, clears its chats,
// transfers and received files. True once unbound; false when the device is not bound, the user
// cancelled or the unbinding failed (the user is told).
export async function confirmAndUnbindDevice(id: string, ask: (name: string) => Promise<boolean> = confirmUnbind): Promise<boolean> {
  const devices = useDeviceStore()
  const device = devices.boundDevices.find((entry) => entry.id === id)
  if (!device) return false
  const name = deviceDisplayName(device)
  let clearData: boolean
  try {
    clearData = await ask(name)
  } catch {
    return false
  }
  try {
    devices.unbindDevice(id)
    if (clearData) devices.clearDeviceData(id)
    tips.success(t(clearData ? '已解绑 {name}，并清空相关数据' : '已解绑 {name}', { name }))
    return true
  } catch {
    tips.error('解绑失败')
    return false
  }
}

// The record the device details window starts from: dates as milliseconds.
export const detailsRecord = (device: Device) => ({ ...device, lastSeen: device.lastSeen.getTime(), boundAt: device.boundAt?.getTime() })
