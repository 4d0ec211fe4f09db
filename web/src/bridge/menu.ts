// The feeds of the application menu. The menu bar is attached only on macOS, so on this platform
// the feeds are kept for it and nothing is drawn.
export interface MenuFeeds {
  setBoundDevices(devices: unknown): void
  setRecentTransfers(transfers: unknown[]): void
  rebuild(): void
}

export const menuFeeds: MenuFeeds & { boundDevices: unknown; recentTransfers: unknown[] } = {
  boundDevices: [],
  recentTransfers: [],
  setBoundDevices(devices) {
    this.boundDevices = devices
  },
  setRecentTransfers(transfers) {
    this.recentTransfers = transfers
  },
  rebuild() {},
}
