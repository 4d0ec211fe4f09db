import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge } from '@/test/fakeBridge'
import { createShell } from '@/shell/shell'
import { RecordingTransport } from '@/test/recordingTransport'
import { createBridge } from '@/bridge/ipcCompat'
import { createUpdater } from '@/bridge/updater'
import { subscribeMainWindow, type MainWindowActions } from './events'
import { takePendingShareFiles, takePendingUploadFiles } from './handOver'

function setup() {
  const fake = installFakeBridge()
  const done: unknown[][] = []
  const act: MainWindowActions = {
    navigate: (path, query) => done.push(['navigate', path, query]),
    navigateStamped: (path, query) => done.push(['stamped', path, query]),
    currentTheme: () => 'dark',
    openHandOver: (paths) => done.push(['hand-over', paths]),
    confirmQuit: () => done.push(['quit?']),
    playChime: async () => void done.push(['chime']),
    pairRequest: (request) => done.push(['pair', request.requestId]),
    shareApproval: (request) => done.push(['approval', request.requestId]),
  }
  subscribeMainWindow(window.electron.ipcRenderer, act)
  return { ...fake, done }
}

afterEach(() => vi.restoreAllMocks())

describe('main window events', () => {
  it.each([
    ['navigate-to-chat', { deviceId: 'd1' }, ['stamped', '/chat', { deviceId: 'd1' }]],
    ['chat-search-goto', { deviceId: 'd1', msgId: 'm9' }, ['stamped', '/chat', { deviceId: 'd1', msgId: 'm9' }]],
    ['navigate-to-history', { transferId: 't1' }, ['stamped', '/history', { transferId: 't1' }]],
    ['navigate-to-history', null, ['stamped', '/history', {}]],
    ['navigate-to-dashboard', { deviceId: 'd2' }, ['stamped', '/', { action: 'select-device', deviceId: 'd2' }]],
    ['navigate-to-dashboard', undefined, ['stamped', '/', { action: 'select-device' }]],
    ['tray-open-chat', 'd3', ['stamped', '/chat', { deviceId: 'd3' }]],
    ['tray-action', 'share', ['stamped', '/', { action: 'share' }]],
    ['tray-action', 'favorites', ['stamped', '/', { action: 'favorites' }]],
    ['tray-action', 'history', ['stamped', '/history', undefined]],
    ['tray-action', 'devices', ['navigate', '/devices', undefined]],
    ['tray-action', 'settings', ['navigate', '/settings', undefined]],
    ['menu-navigate', { path: '/devices', query: { action: 'scan', t: '5' } }, ['navigate', '/devices', { action: 'scan', t: '5' }]],
    ['on-external-file-share', ['/a', 3, '/b'], ['hand-over', ['/a', '/b']]],
    ['confirm-quit-request', null, ['quit?']],
    ['pair-request-received', { requestId: 'pair-1', device: { ip: '10.0.0.2' } }, ['pair', 'pair-1']],
    ['share-download-request', { requestId: 'r1', fileName: 'a.txt' }, ['approval', 'r1']],
  ])('%s %o', (event, payload, expected) => {
    const { emit, done } = setup()
    emit(event, payload)
    expect(done).toEqual([expected])
  })

  it('hands menu-chosen files to the dashboard before going there', () => {
    const { emit, done } = setup()
    emit('menu-files-selected', { filePaths: ['/x', '/y'] })
    emit('menu-files-share-selected', { filePaths: ['/z'] })
    expect(done).toEqual([
      ['stamped', '/', { action: 'upload' }],
      ['stamped', '/', { action: 'share' }],
    ])
    expect(takePendingUploadFiles()).toEqual(['/x', '/y'])
    expect(takePendingUploadFiles()).toEqual([])
    expect(takePendingShareFiles()).toEqual(['/z'])
  })

  it('asks for an update check from the tray and shows the about window in the current theme', async () => {
    const { emit, sent, invoked } = setup()
    emit('tray-action', 'check-update')
    emit('menu-show-about', null)
    expect(sent).toEqual([['check-for-updates', [{ isSilent: false }]]])
    expect(invoked).toEqual([['show-about-dialog', [{ theme: 'dark' }]]])
  })
})

// A root made again while the old one still listens (a reload of the module) handles the events
// that replace their listeners once, through the newer root only.
describe('a re-created main window root', () => {
  it('handles each replacing event once, in the newer root', async () => {
    const transport = new RecordingTransport()
    const bridge = createBridge({
      shell: createShell(transport, 'main'),
      translate: (key) => key,
      menu: { setBoundDevices: () => {}, setRecentTransfers: () => {}, rebuild: () => {} },
      updater: createUpdater(() => {}),
      videoMeta: async () => null,
    })
    const done: string[] = []
    const actions = (root: string): MainWindowActions => ({
      navigate: (path) => done.push(`${root} ${path}`),
      navigateStamped: (path) => done.push(`${root} stamped ${path}`),
      currentTheme: () => 'dark',
      openHandOver: () => done.push(`${root} hand-over`),
      confirmQuit: () => done.push(`${root} quit?`),
      playChime: async () => void done.push(`${root} chime`),
      pairRequest: () => done.push(`${root} pair`),
      shareApproval: () => done.push(`${root} approval`),
    })
    subscribeMainWindow(bridge.electron.ipcRenderer, actions('old'))
    subscribeMainWindow(bridge.electron.ipcRenderer, actions('new'))
    await new Promise((resolve) => setTimeout(resolve, 0))
    transport.emitFromNative('confirm-quit-request', null)
    transport.emitFromNative('on-external-file-share', ['/a.txt'])
    bridge.triggerCompatEvent('menu-navigate', { path: '/settings' })
    expect(done).toEqual(['new quit?', 'new hand-over', 'new /settings'])
  })
})
