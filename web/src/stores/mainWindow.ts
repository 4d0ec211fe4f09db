import { pageBridge } from '@/bridge/pageBridge'
import { useTransferService } from '@/services/transferService'
import { useChatStore } from './chat'
import { useDeviceStore } from './devices'
import { useTransferStore } from './transfers'
import { useMenuStore } from './menu'

// The main window runs its chat, transfer, device and menu stores and the transfer service from the
// page's load on; other windows start the stores they use on first use.
export function startMainWindowStores(): void {
  if (pageBridge().windowLabel !== 'main') return
  useChatStore()
  useTransferStore()
  useDeviceStore()
  useTransferService()
  useMenuStore()
}
