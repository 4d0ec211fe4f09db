import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { getActivePinia } from 'pinia'
import { useTransferStore } from '@/stores/transfers'
import { useFirewallHelpStore } from '@/stores/firewallHelp'
import { useDeviceStore } from '@/stores/devices'
import { stubClipboard } from '@/test/clipboard'
import { useRecordingBridge, type RecordingBridge } from '@/test/recordingBridge'
import F2fDrawer from '../F2fDrawer.vue'

// Mounting with Element Plus is slow on a busy machine.
describe('F2fDrawer', { timeout: 30_000 }, () => {
  let bridge: RecordingBridge

  beforeEach(() => {
    bridge = useRecordingBridge()
    bridge.answer('get-file-stat', (path: unknown) => ({ size: String(path).length * 100 }))
    bridge.answer('select-files', { canceled: false, filePaths: ['/home/u/a.png', '/home/u/b.pdf'] })
    window.api = { getPathForFile: (file) => `/drop/${(file as unknown as File).name}` }
  })
  const mounted: Array<{ unmount(): void }> = []
  afterEach(() => {
    mounted.splice(0).forEach((drawer) => drawer.unmount())
    document.body.innerHTML = ''
  })

  const mountDrawer = async (visible: boolean) => {
    const drawer = mount(F2fDrawer, { props: { visible }, global: { plugins: [ElementPlus, getActivePinia()!] }, attachTo: document.body })
    mounted.push(drawer)
    await flushPromises()
    return drawer
  }
  const staged = () => [...document.querySelectorAll('[data-testid="f2f-staged"] .f2f-drawer__staged-name')].map((name) => name.textContent?.trim())
  const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement
  const click = async (id: string) => {
    byTestId(id).click()
    await flushPromises()
  }
  // Element Plus puts the test id on the field or on its wrapper, depending on the version.
  const type = async (id: string, value: string) => {
    const marked = byTestId(id)
    const field = (marked.matches('input, textarea') ? marked : marked.querySelector('input, textarea')) as HTMLInputElement
    field.value = value
    field.dispatchEvent(new Event('input'))
    await flushPromises()
  }
  // The texts of an element's children, one by one.
  const parts = (element: Element | null | undefined) =>
    [...(element?.children ?? [])].map((child) => child.textContent?.trim()).filter(Boolean).join(' ')
  const sendLabel = () => byTestId('f2f-send').textContent?.trim()
  const authorize = (id: string, name: string, ip: string) => bridge.emit('f2f-peer-authorized', { device: { id, name, ip }, token: 'x' })

  it('keeps the native mode on and looks for devices exactly while shown, and answers a request from its dialog', async () => {
    const drawer = await mountDrawer(false)
    expect(bridge.calls('set-f2f-active')).toEqual([[false]])
    const scansWhileHidden = bridge.calls('start-lan-scan').length
    await drawer.setProps({ visible: true })
    await flushPromises()
    expect(bridge.calls('set-f2f-active')).toEqual([[false], [true]])
    expect(bridge.calls('start-lan-scan').length).toBeGreaterThan(scansWhileHidden)
    bridge.emit('f2f-request-received', { requestId: 'r7', device: { id: 'p1', name: 'Phone', ip: '10.0.0.9' } })
    await flushPromises()
    const accept = byTestId('f2f-accept')
    expect(accept.closest('.el-dialog')?.textContent).toContain('Phone')
    accept.click()
    await flushPromises()
    expect(bridge.sends('f2f-response-r7')).toEqual([[{ accepted: true }]])
    await drawer.setProps({ visible: false })
    await flushPromises()
    expect(bridge.calls('set-f2f-active').at(-1)).toEqual([false])
  })

  it('stages picked and dropped files once each, until removed', async () => {
    await mountDrawer(true)
    ;(document.querySelector('[data-testid="f2f-add-files"]') as HTMLElement).click()
    await flushPromises()
    expect(staged()).toEqual(['a.png', 'b.pdf'])
    const drop = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent
    Object.defineProperty(drop, 'dataTransfer', { value: { files: [new File(['x'], 'c.txt')], types: ['Files'] } })
    document.querySelector('[data-testid="f2f-drawer"]')?.dispatchEvent(drop)
    ;(document.querySelector('[data-testid="f2f-add-files"]') as HTMLElement).click()
    await flushPromises()
    expect(staged()).toEqual(['a.png', 'b.pdf', 'c.txt'])
    const remove = document.querySelector('[data-testid="f2f-staged"] [data-testid="f2f-staged-remove"]') as HTMLElement
    expect(remove.querySelector('.ms-icon svg')).not.toBeNull()
    expect(remove.textContent?.trim()).toBe('')
    remove.click()
    await flushPromises()
    expect(staged()).toEqual(['b.pdf', 'c.txt'])
  })

  it('sends every staged file at once and each staged text to every chosen device, keeping them staged', async () => {
    bridge.answer('request-f2f-grant', (ip: unknown) => ({ success: true, data: { token: `tok-${String(ip)}`, expiresAt: Date.now() + 600_000 } }))
    bridge.answer('send-f2f-files', { success: true })
    bridge.answer('send-f2f-text', { success: true })
    await mountDrawer(true)
    authorize('p2', 'Tab', '10.0.0.10')
    authorize('p1', 'Phone', '10.0.0.9')
    await flushPromises()
    expect([...document.querySelectorAll('[data-testid="f2f-target"]')].map(parts)).toEqual([
      'Phone 10.0.0.9',
      'Tab 10.0.0.10',
    ])
    expect(sendLabel()).toBe('投送 (请选择设备)')
    await click('f2f-choose-all')
    expect(sendLabel()).toBe('投送至 选中设备 (2)')
    ;(document.querySelectorAll('[data-testid="f2f-target"]')[1] as HTMLElement).click()
    await flushPromises()
    expect(sendLabel()).toBe('投送至 Phone')
    await click('f2f-choose-all')

    await click('f2f-add-files')
    await click('f2f-add-text')
    expect((byTestId('f2f-text-confirm') as HTMLButtonElement).disabled).toBe(true)
    await type('f2f-text-input', '  see you at 5  ')
    await click('f2f-text-confirm')
    expect(staged()).toEqual(['a.png', 'b.pdf', 'see you at 5'])
    const copyText = byTestId('f2f-staged-copy')
    expect(copyText.querySelector('.ms-icon svg')).not.toBeNull()
    expect(copyText.textContent?.trim()).toBe('')

    await click('f2f-send')
    expect(bridge.calls('send-f2f-files').map(([ip, , paths, , token]) => [ip, paths, token])).toEqual([
      ['10.0.0.9', ['/home/u/a.png', '/home/u/b.pdf'], 'tok-10.0.0.9'],
      ['10.0.0.10', ['/home/u/a.png', '/home/u/b.pdf'], 'tok-10.0.0.10'],
    ])
    expect(bridge.calls('send-f2f-text').map(([ip, , text, deviceId]) => [ip, text, deviceId])).toEqual([
      ['10.0.0.9', 'see you at 5', 'p1'],
      ['10.0.0.10', 'see you at 5', 'p2'],
    ])
    const sentTexts = useTransferStore().transfers.filter((record) => record.type === 'text')
    expect(sentTexts.map((record) => [record.deviceId, record.status, record.isF2f])).toEqual([
      ['p2', 'completed', true],
      ['p1', 'completed', true],
    ])
    expect(staged()).toEqual(['a.png', 'b.pdf', 'see you at 5'])
  })

  it('after accepting a request, waits on the received tab and lists what arrives by sender', async () => {
    await mountDrawer(true)
    bridge.emit('f2f-request-received', { requestId: 'r8', device: { id: 'p1', name: 'Phone', ip: '10.0.0.9' } })
    await flushPromises()
    await click('f2f-accept')
    expect(byTestId('f2f-tab-receive').classList).toContain('is-active')
    expect(byTestId('f2f-waiting').textContent).toContain('正在准备接收...')

    bridge.emit('f2f-file-received', { transferId: 'f1', fileName: 'x.png', filePath: '/in/x.png', size: 3, sourceDeviceId: 'p1' })
    bridge.emit('f2f-text-received', { id: 't1', content: 'https://example.org/a', sourceDeviceId: 'p1', timestamp: 1000 })
    await flushPromises()
    expect(byTestId('f2f-tab-receive').textContent).toContain('(2)')
    const groups = [...document.querySelectorAll('[data-testid="f2f-group"]')]
    expect(groups.map((group) => parts(group.querySelector('.f2f-drawer__head')))).toEqual(['来自 Phone 2 项内容 所在文件夹'])
    expect(document.querySelector('.f2f-drawer__banner')).toBeNull()
    expect(useTransferStore().getTransferById('t1')).toMatchObject({ direction: 'receive', status: 'completed', deviceName: 'Phone', isF2f: true })

    ;(document.querySelector('[data-transfer-id="t1"]') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-link-preview')).toEqual([[{ url: 'https://example.org/a' }]])
    bridge.answer('file:exists', true)
    ;(document.querySelector('[data-transfer-id="f1"] img') as HTMLElement).click()
    await flushPromises()
    expect(bridge.calls('open-image-preview')).toEqual([
      [{ images: [{ url: expect.stringContaining('x.png'), name: 'x.png', filePath: '/in/x.png', type: 'image', mimeType: 'image/jpeg' }], initialIndex: 0 }],
    ])

    await click('f2f-clear-received')
    expect(byTestId('f2f-waiting').textContent).toContain('等待接收')
  })

  it('shows a received text in the shared text preview, rendered when it is Markdown, with a copy button', async () => {
    const copied = stubClipboard()
    await mountDrawer(true)
    await click('f2f-tab-receive')
    bridge.emit('f2f-text-received', { id: 't2', content: '# Plan\n\n**bring** the cable', sourceDeviceId: 'p1', timestamp: 1000 })
    await flushPromises()
    ;(document.querySelector('[data-transfer-id="t2"]') as HTMLElement).click()
    await flushPromises()
    const preview = byTestId('text-preview')
    expect(preview.querySelector('strong')?.textContent).toBe('bring')
    expect(preview.textContent).not.toContain('**')
    await click('text-preview-copy')
    expect(copied).toEqual(['# Plan\n\n**bring** the cable'])
    expect(document.body.textContent).toContain('已复制')
  })

  const errorTips = () => [...document.querySelectorAll('.el-message--error')].map((tip) => tip.textContent?.trim())
  const receiveAndOpen = async (content: string) => {
    await click('f2f-tab-receive')
    bridge.emit('f2f-text-received', { id: 'r1', content, sourceDeviceId: 'p1', timestamp: 1000 })
    await flushPromises()
    ;(document.querySelector('[data-transfer-id="r1"]') as HTMLElement).click()
    await flushPromises()
  }
  const stageText = async (text: string) => {
    await click('f2f-add-text')
    await type('f2f-text-input', text)
    await click('f2f-text-confirm')
  }
  const refused = () => Promise.reject(new Error('refused'))
  const copyStagedTextWith = (testId: string) => async () => {
    stubClipboard(true)
    await mountDrawer(true)
    await stageText('note')
    await click(testId)
  }
  it.each<[string, string, () => Promise<void>]>([
    ['opening a received link', '打开链接失败', async () => {
      bridge.answer('open-link-preview', refused)
      await mountDrawer(true)
      await receiveAndOpen('https://example.org/b')
    }],
    ['opening a staged picture, viewer and program both', '打开文件失败', async () => {
      bridge.answer('file:exists', true).answer('open-image-preview', refused).answer('open-path', refused)
      await mountDrawer(true)
      await click('f2f-add-files')
      ;(document.querySelector('[data-testid="f2f-staged"]') as HTMLElement).click()
      await flushPromises()
    }],
    ['copying a staged text from its row', '复制失败', copyStagedTextWith('f2f-staged')],
    ['copying a staged text with its button', '复制失败', copyStagedTextWith('f2f-staged-copy')],
    ['copying the own address', '复制失败', async () => {
      stubClipboard(true)
      bridge.answer('get-current-device', { name: 'Me', ip: '10.0.0.2' })
      await mountDrawer(true)
      await click('f2f-tab-receive')
      ;(document.querySelector('.f2f-drawer__own') as HTMLElement).click()
      await flushPromises()
    }],
  ])('says so when %s fails', async (_, expected, act) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await act()
    await vi.waitFor(() => expect(errorTips()).toContain(expected))
  })

  // The help's manual probe, with a typed address.
  const probeTyped = async (address: string) => {
    await click('f2f-help')
    await click('f2f-manual')
    await type('f2f-probe-input', address)
    await click('f2f-probe')
  }

  it('finds a device by a typed address from the help dialog and chooses it when its mode is on', async () => {
    bridge.answer('fetch-device-info', (ip: unknown) =>
      ip === '10.0.0.7' ? { success: true, data: { id: 'p7', name: 'Desk', f2fActive: true } } : { success: true, data: { id: 'p8', name: 'Idle' } },
    )
    await mountDrawer(true)
    await click('f2f-help')
    await click('f2f-manual')
    await type('f2f-probe-input', '10.0.0.8')
    await click('f2f-probe')
    expect(document.querySelector('.f2f-drawer__found')?.textContent).toContain('未开启快传')
    expect(document.querySelector('.f2f-drawer__error')?.textContent).toContain('对端设备未处于【面对面快传】页面')
    await type('f2f-probe-input', '10.0.0.7')
    await click('f2f-probe')
    expect(bridge.calls('fetch-device-info')).toEqual([
      ['10.0.0.8', 38888],
      ['10.0.0.7', 38888],
    ])
    expect(sendLabel()).toBe('投送至 Desk')
  })

  it('offers the firewall help when a grant cannot be asked for, and tells why it did not send', async () => {
    bridge.answer('request-f2f-grant', { success: false, code: 'INTERNAL_ERROR', error: 'connect ECONNREFUSED 10.0.0.9:38888' })
    await mountDrawer(true)
    authorize('p1', 'Phone', '10.0.0.9')
    await flushPromises()
    ;(document.querySelector('[data-testid="f2f-target"]') as HTMLElement).click()
    await click('f2f-add-files')
    await click('f2f-send')
    await vi.waitFor(() => expect(useFirewallHelpStore().visible).toBe(true))
    expect(useFirewallHelpStore().failedActionName).toBe('面对面快传授权')
    expect(useFirewallHelpStore().errorMessage).toContain('ECONNREFUSED')
    expect(bridge.calls('send-f2f-files')).toEqual([])
  })

  it.each([
    ['its message', new Error('connect ETIMEDOUT 10.0.0.7:38888'), 'connect ETIMEDOUT 10.0.0.7:38888'],
    ['"探测失败" without a message', new Error(''), '探测失败'],
  ])('says "探测失败" when a typed address cannot be asked, with %s on the error line', async (_, failure, line) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.answer('fetch-device-info', () => Promise.reject(failure))
    await mountDrawer(true)
    await probeTyped('10.0.0.7')
    expect(document.querySelector('.f2f-drawer__error')?.textContent?.trim()).toBe(line)
    expect(errorTips()).toEqual(['探测失败'])
  })

  it('logs a typed address that cannot be reached and offers the firewall help', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.answer('fetch-device-info', () => Promise.reject(new Error('connect ETIMEDOUT 10.0.0.7:38888')))
    await mountDrawer(true)
    await probeTyped('10.0.0.7')
    expect(logged).toHaveBeenCalledWith('[F2F] Manual probe failed for IP:', '10.0.0.7', expect.any(Error))
    await vi.waitFor(() => expect(useFirewallHelpStore().visible).toBe(true))
    expect(useFirewallHelpStore().failedActionName).toBe('面对面快传连接')
    expect(document.body.textContent).toContain('ETIMEDOUT')
    logged.mockRestore()
  })

  // A bound device "Laptop" (b1) at 10.0.0.5, where the device with `id` answers with its mode on;
  // that one target is chosen and the picked files staged.
  const chooseWhoAnswersAtBoundAddress = async (id: string, name: string) => {
    const devices = useDeviceStore()
    await devices.started
    devices.boundDevices = [{ id: 'b1', name: 'Laptop', ip: '10.0.0.5', port: 38888, status: 'online', lastSeen: new Date(0) }]
    bridge.answer('fetch-device-info', (ip: unknown) => (ip === '10.0.0.5' ? { success: true, data: { id, name, f2fActive: true } } : { success: false }))
    await mountDrawer(true)
    await vi.waitFor(() => expect([...document.querySelectorAll('[data-testid="f2f-target"]')].map(parts)).toEqual([`${name} 10.0.0.5`]))
    ;(document.querySelector('[data-testid="f2f-target"]') as HTMLElement).click()
    await click('f2f-add-files')
  }

  it("sends face to face to another device that now answers at a bound device's address", async () => {
    bridge.answer('request-f2f-grant', { success: true, data: { token: 'tok', expiresAt: Date.now() + 600_000 } })
    bridge.answer('send-f2f-files', { success: true })
    await chooseWhoAnswersAtBoundAddress('p9', 'Stranger')
    await click('f2f-send')
    await vi.waitFor(() => expect(bridge.calls('send-f2f-files')).toHaveLength(1))
    expect(bridge.calls('send-f2f-files').map(([ip, , paths, , token]) => [ip, paths, token])).toEqual([['10.0.0.5', ['/home/u/a.png', '/home/u/b.pdf'], 'tok']])
    expect(bridge.calls('send-files')).toEqual([])
  })

  it('lists a bound device whose mode is on and sends to it the way of bound devices, asking no grant', async () => {
    bridge.answer('send-text-to-device', { success: true })
    await chooseWhoAnswersAtBoundAddress('b1', 'Laptop')
    await click('f2f-add-text')
    await type('f2f-text-input', 'hello')
    await click('f2f-text-confirm')
    await click('f2f-send')
    await vi.waitFor(() => expect(bridge.calls('send-text-to-device')).toHaveLength(1))
    expect(bridge.calls('send-files').map(([ip, , paths]) => [ip, paths])).toEqual([['10.0.0.5', ['/home/u/a.png', '/home/u/b.pdf']]])
    expect(bridge.calls('send-text-to-device').map(([ip, , text, id]) => [ip, text, id])).toEqual([['10.0.0.5', 'hello', 'b1']])
    expect(bridge.calls('request-f2f-grant')).toEqual([])
    expect(bridge.calls('send-f2f-files')).toEqual([])
    expect(document.body.textContent).toContain('文本已成功投送')
  })
})
