import { describe, expect, it, vi } from 'vitest'
import { createShell } from '@/shell/shell'
import { RecordingTransport } from '@/test/recordingTransport'
import { createBridge, shellMarker } from './ipcCompat'
import { createUpdater } from './updater'

function setup(label = 'main') {
  const transport = new RecordingTransport()
  const shell = createShell(transport, label)
  const statuses: unknown[] = []
  const menu = { setBoundDevices: vi.fn(), setRecentTransfers: vi.fn(), rebuild: vi.fn() }
  const bridge = createBridge({
    shell,
    translate: (key) => `T(${key})`,
    menu,
    updater: createUpdater((payload) => statuses.push(payload)),
    videoMeta: async () => null,
  })
  return { transport, bridge, ipc: bridge.electron.ipcRenderer, menu, statuses }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('invoke and send', () => {
  it('collects the arguments after the channel into a list, empty when none', async () => {
    const { transport, ipc } = setup()
    await ipc.invoke('get-app-version')
    ipc.send('window-show')
    await ipc.invoke('db:kv:set', 'k', { v: 1 })
    expect(transport.calls).toEqual([
      { command: 'ipc_invoke', args: { channel: 'get-app-version', args: [] } },
      { command: 'ipc_send', args: { channel: 'window-show', args: [] } },
      { command: 'ipc_invoke', args: { channel: 'db:kv:set', args: ['k', { v: 1 }] } },
    ])
  })

  it('resolves a reply that says success false; rejects only a failed command, with its text', async () => {
    const { transport, ipc } = setup()
    transport.answer = (_, args) => {
      if (args.channel === 'broken') throw 'poisoned lock: another task failed inside'
      return { success: false, error: `unsupported channel: ${args.channel}` }
    }
    await expect(ipc.invoke('no-such-channel')).resolves.toEqual({
      success: false,
      error: 'unsupported channel: no-such-channel',
    })
    await expect(ipc.invoke('broken')).rejects.toBe('poisoned lock: another task failed inside')
  })

  it('keeps a failed send away from the caller', async () => {
    const { transport, ipc } = setup()
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    transport.answer = () => {
      throw 'the shell\'s error text'
    }
    expect(ipc.send('window-drag')).toBeUndefined()
    await flush()
    expect(consoleError).toHaveBeenCalled()
    consoleError.mockRestore()
  })

  it('answers the pickers in the page with translated titles', async () => {
    const { transport, ipc } = setup()
    const answers: unknown[] = [null, '/home/a.txt', ['/a', '/b'], '/srv/store']
    transport.answer = () => answers.shift()
    await expect(ipc.invoke('select-files')).resolves.toEqual({ canceled: true, filePaths: [] })
    await expect(ipc.invoke('select-files')).resolves.toEqual({ canceled: false, filePaths: ['/home/a.txt'] })
    await expect(ipc.invoke('select-files')).resolves.toEqual({ canceled: false, filePaths: ['/a', '/b'] })
    await expect(ipc.invoke('select-directory')).resolves.toEqual({ canceled: false, filePaths: ['/srv/store'] })
    expect(transport.calls[0]).toEqual({
      command: 'dialog_open',
      args: { title: 'T(选择要传输的文件)', multiple: true, directory: false },
    })
    expect(transport.calls[3]!.args).toEqual({ title: 'T(存储位置)', multiple: false, directory: true })
    transport.answer = () => ['/c']
    await expect(ipc.invoke('select-files', { title: '选择要分享的文件' })).resolves.toEqual({ canceled: false, filePaths: ['/c'] })
    expect(transport.calls[4]!.args).toEqual({ title: 'T(选择要分享的文件)', multiple: true, directory: false })
    expect(transport.channels('ipc_invoke')).toEqual([])
  })

  it('rejects a picker with the dialog error', async () => {
    const { transport, ipc } = setup()
    transport.answer = () => {
      throw 'dialog failed'
    }
    await expect(ipc.invoke('select-directory')).rejects.toBe('dialog failed')
  })

  it('feeds the menu and then the native side', async () => {
    const { transport, ipc, menu } = setup()
    const devices = [{ id: 'd1' }]
    await ipc.invoke('update-bound-devices', devices)
    const recent = Array.from({ length: 12 }, (_, i) => ({ id: i }))
    ipc.send('menu-update-recent-transfers', recent)
    ipc.send('app-language-updated', 'en')
    expect(menu.setBoundDevices).toHaveBeenCalledWith(devices)
    expect(menu.setRecentTransfers).toHaveBeenCalledWith(recent.slice(0, 10))
    expect(menu.rebuild).toHaveBeenCalledOnce()
    expect(transport.channels('ipc_invoke')).toEqual(['update-bound-devices'])
    expect(transport.channels('ipc_send')).toEqual(['app-language-updated'])
  })

  it('answers the update channels in the page: no update while no service is configured', async () => {
    const { transport, ipc, statuses } = setup()
    await expect(ipc.invoke('check-for-update')).resolves.toEqual({ hasUpdate: false })
    ipc.send('check-for-updates', { isSilent: 'true' })
    await flush()
    ipc.send('check-for-updates', { isSilent: true })
    await flush()
    ipc.send('download-update')
    await flush()
    expect(statuses).toEqual([
      { status: 'checking', isSilent: false },
      { status: 'not-available', isSilent: false },
      { status: 'checking', isSilent: false },
      { status: 'not-available', isSilent: false },
      { status: 'checking', isSilent: true },
      { status: 'not-available', isSilent: true },
      { status: 'error', message: 'No update available to download.' },
    ])
    expect(transport.calls.filter((call) => call.command.startsWith('ipc_'))).toEqual([])
  })

  it('lets only the main window read the personal key', async () => {
    for (const [label, allowed] of [
      ['main', true],
      ['chatPopup_device-1', false],
      ['about', false],
      ['floatWidget', false],
    ] as const) {
      const { transport, ipc } = setup(label)
      transport.answer = () => 'secret'
      const read = ipc.invoke('db:kv:get', 'set-e2e-personal-key')
      if (allowed) await expect(read).resolves.toBe('secret')
      else await expect(read).rejects.toMatch(/personal key/)
      await expect(ipc.invoke('db:kv:get', 'app-language-updated')).resolves.toBe('secret')
    }
  })
})

describe('listeners', () => {
  it('calls each registration with the event object and the payload as emitted', async () => {
    const { transport, ipc } = setup()
    const calls: unknown[][] = []
    const listener = (event: unknown, payload: unknown) => calls.push([event, payload])
    ipc.on('transfer-progress', listener)
    ipc.on('transfer-progress', listener)
    await flush()
    transport.emitFromNative('transfer-progress', { id: 't', percent: 5 })
    transport.emitFromNative('other', 1)
    expect(calls).toEqual([
      [{ sender: shellMarker }, { id: 't', percent: 5 }],
      [{ sender: shellMarker }, { id: 't', percent: 5 }],
    ])
  })

  it('removeListener ends every registration of that function only', async () => {
    const { transport, ipc, bridge } = setup()
    const a = vi.fn()
    const b = vi.fn()
    ipc.on('x', a)
    ipc.on('x', a)
    ipc.on('x', b)
    ipc.removeListener('x', a)
    transport.emitFromNative('x', 1)
    expect(a).not.toHaveBeenCalled()
    expect(b).toHaveBeenCalledOnce()
    ipc.removeListener('x', b)
    expect(bridge.compatListeners.has('x')).toBe(false)
    await flush()
    transport.emitFromNative('x', 2)
    expect(b).toHaveBeenCalledOnce()
  })

  it('ignores removals for channels and listeners without registrations', () => {
    const { ipc, bridge } = setup()
    const a = vi.fn()
    ipc.removeListener('never', a)
    ipc.removeAllListeners('never')
    ipc.on('y', a)
    ipc.removeListener('y', vi.fn())
    expect(bridge.compatListeners.get('y')).toHaveLength(1)
  })

  it('removeAllListeners drops the channel at once, even before the listen has completed', () => {
    const { transport, ipc, bridge } = setup()
    const a = vi.fn()
    ipc.on('z', a)
    ipc.removeAllListeners('z')
    transport.emitFromNative('z', 1)
    bridge.triggerCompatEvent('z', 1)
    expect(a).not.toHaveBeenCalled()
  })

  it('delivers page-local events synchronously, in order, to listeners only', () => {
    const { transport, ipc, bridge } = setup()
    const order: string[] = []
    const events: unknown[] = []
    ipc.on('tray-action', (event, payload) => {
      order.push(`first:${payload}`)
      events.push(event)
    })
    ipc.on('tray-action', (event, payload) => {
      order.push(`second:${payload}`)
      events.push(event)
    })
    bridge.triggerCompatEvent('tray-action', 'check-update')
    expect(order).toEqual(['first:check-update', 'second:check-update'])
    expect(events[0]).toBe(events[1])
    expect(transport.calls).toEqual([])
  })

  it('writes a failing listen request to the console and keeps the registration', async () => {
    const transport = new RecordingTransport()
    const shell = createShell(transport, 'main')
    shell.listen = () => Promise.reject('listen refused')
    const bridge = createBridge({
      shell,
      translate: (key) => key,
      menu: { setBoundDevices() {}, setRecentTransfers() {}, rebuild() {} },
      updater: createUpdater(() => {}),
      videoMeta: async () => null,
    })
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    const a = vi.fn()
    bridge.electron.ipcRenderer.on('x', a)
    await flush()
    expect(consoleError).toHaveBeenCalledWith('[ipcCompat] listen "x" failed:', 'listen refused')
    bridge.triggerCompatEvent('x', 1)
    expect(a).toHaveBeenCalledOnce()
    bridge.electron.ipcRenderer.removeListener('x', a)
    await flush()
    expect(bridge.compatListeners.size).toBe(0)
    consoleError.mockRestore()
  })
})

describe('helpers', () => {
  it('names the shell in process.versions and finds a dropped file path', () => {
    const { bridge } = setup()
    expect(bridge.electron.process.versions.electron).toBe(shellMarker)
    expect(bridge.getPathForFile({ path: '/a', webkitRelativePath: 'b' })).toBe('/a')
    expect(bridge.getPathForFile({ path: '', webkitRelativePath: 'dir/b' })).toBe('dir/b')
    expect(bridge.getPathForFile({})).toBe('')
  })

  it('answers the path the transport knows for a dropped file that has none itself', () => {
    const { transport, bridge } = setup()
    transport.droppedPath = (file) => (file.name === 'b.txt' ? '/dropped/b.txt' : '')
    expect(bridge.getPathForFile({ name: 'b.txt', path: '', webkitRelativePath: '' })).toBe('/dropped/b.txt')
    expect(bridge.getPathForFile({ name: 'b.txt', path: '/own/b.txt' })).toBe('/own/b.txt')
    expect(bridge.getPathForFile({ name: 'c.txt', webkitRelativePath: 'dir/c.txt' })).toBe('dir/c.txt')
  })
})
