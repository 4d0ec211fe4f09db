// The face-to-face mode of the drawer: on exactly while the drawer is shown; peers found by
// probing an address, requests from others, and texts sent with a grant. No drawing here.
import { reactive } from 'vue'
import type { PageBridge } from '@/bridge/pageBridge'
import type { TranslationKey } from '@/i18n/keys'
import { isStrictIPv4 } from '@/utils/ipv4'
import type { TransferRecord } from '@/stores/transfers'
import { sendF2fFiles, sendF2fText, type F2fFileSendDeps, type F2fTextSendDeps } from './f2fFiles'
import { receivedFile, receivedText, receivedTextRecord, type F2fSender, type ReceivedItem } from './f2fReceived'
import {
  F2fGrantCache,
  F2fPeerRegistry,
  isPlaceholderId,
  defaultPeerPort,
  idAfterProbe,
  manualPeerId,
  normalizeIp,
  sendTargets,
  type F2fPeer,
  type F2fTarget,
  type GrantReply,
  type PeerInput,
} from './f2fPeers'

export interface F2fRequest {
  requestId: string
  device: { id?: string; name?: string; ip?: string }
}

// What the session needs from the page around it; each has a quiet default.
export interface F2fSessionHooks {
  // A bound or discovered device by id, to name the sender of what arrives.
  lookupDevice?: (id: string) => F2fSender | undefined
  addRecord?: (record: TransferRecord) => void
  playSound?: () => void
  translate?: (text: string) => string
  // Told of every received item, so the drawer can end its preparing state.
  onReceived?: (item: ReceivedItem) => void
  // Offers the firewall help for a failure that looks like a blocked connection.
  reportFailure?: (error: unknown, action: string) => void
  now?: () => number
}

const probeAction = '面对面快传连接'
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null

export function createF2fSession(
  bridge: Pick<PageBridge, 'invoke' | 'send' | 'on'>,
  describe: (code: string) => string = () => '',
  hooks: F2fSessionHooks = {},
) {
  const now = hooks.now ?? Date.now
  const translate = hooks.translate ?? ((text: string) => text)
  const registry = new F2fPeerRegistry()
  const reportFailure = hooks.reportFailure ?? (() => {})
  const grants = new F2fGrantCache((ip, port) => bridge.invoke('request-f2f-grant', ip, port) as Promise<GrantReply>, describe, now, reportFailure)
  const state = reactive({
    active: false,
    peers: [] as F2fPeer[],
    pending: undefined as F2fRequest | undefined,
    received: [] as ReceivedItem[],
    probeError: '' as TranslationKey | '',
    // What probes found at the addresses of bound and discovered devices: the mode and the id
    // each device reported. In memory only.
    modeAt: {} as Record<string, boolean>,
    idAt: {} as Record<string, string>,
  })
  const offs: Array<() => void> = []
  const syncPeers = () => (state.peers = [...registry.peers.values()])

  // The sender: a known device first, else a peer met face to face.
  function sender(id: unknown): F2fSender | undefined {
    if (typeof id !== 'string' || !id) return undefined
    const known = hooks.lookupDevice?.(id)
    if (known) return known
    const peer = registry.peers.get(id)
    return peer ? { name: peer.name, type: peer.type, platform: peer.platform, model: peer.model } : undefined
  }

  function receive(item: ReceivedItem) {
    state.received.unshift(item)
    hooks.onReceived?.(item)
    hooks.playSound?.()
  }

  function listen() {
    if (offs.length) return
    offs.push(
      bridge.on('f2f-request-received', (payload) => {
        if (!state.active || !isRecord(payload) || typeof payload.requestId !== 'string' || !isRecord(payload.device)) return
        const device = payload.device as F2fRequest['device']
        if (device.id && device.ip) registry.add({ ...device, isF2fActive: true })
        syncPeers()
        state.pending = { requestId: payload.requestId, device }
        hooks.playSound?.()
      }),
      bridge.on('f2f-text-received', (payload) => {
        if (!state.active || !isRecord(payload) || typeof payload.content !== 'string') return
        const item = receivedText(payload, sender(payload.sourceDeviceId), now(), translate)
        hooks.addRecord?.(receivedTextRecord(item))
        receive(item)
      }),
      bridge.on('f2f-file-received', (payload) => {
        if (!state.active || !isRecord(payload)) return
        receive(receivedFile(payload, sender(payload.sourceDeviceId), now(), translate))
      }),
      bridge.on('f2f-peer-authorized', (payload) => {
        if (isRecord(payload) && isRecord(payload.device) && payload.device.id) registry.add({ ...payload.device, isF2fActive: true })
        syncPeers()
      }),
    )
  }

  async function activate() {
    state.active = true
    listen()
    await bridge.invoke('set-f2f-active', true).catch((error) => console.error('[F2F] Failed to activate face to face in backend:', error))
  }

  async function deactivate() {
    state.active = false
    await bridge.invoke('set-f2f-active', false).catch((error) => console.error('[F2F] Failed to deactivate face to face in backend:', error))
    grants.clear()
    registry.clear()
    state.pending = undefined
    state.modeAt = {}
    state.idAt = {}
    syncPeers()
  }

  type Candidate = ReturnType<F2fPeerRegistry['candidates']>[number]

  // A direct peer that fails twice in a row is dropped; after one failure it only shows as off.
  function directFailed(candidate: Candidate) {
    if (registry.recordFailure(candidate.ip)) registry.remove(candidate.ip)
    else {
      const peer = registry.peers.get(candidate.id)
      if (peer) peer.isF2fActive = false
    }
  }

  async function probeCandidate(candidate: Candidate) {
    try {
      const reply = (await bridge.invoke('fetch-device-info', candidate.ip, candidate.port)) as Record<string, unknown> | null
      if (!reply?.success) return
      const record = isRecord(reply.data) ? reply.data : isRecord(reply.device) ? reply.device : undefined
      if (!record) return
      const on = record.f2fActive === true || record.isF2fActive === true
      const id = [record.id, record.deviceId].find((value): value is string => typeof value === 'string' && value !== '') ?? candidate.id
      state.modeAt[candidate.ip] = on
      if (id) state.idAt[candidate.ip] = id
      if (on) {
        registry.recordSuccess(candidate.ip)
        registry.add({
          ...record,
          id,
          name: (typeof record.name === 'string' && record.name) || candidate.name || candidate.ip,
          ip: candidate.ip,
          port: typeof record.port === 'number' && record.port > 0 ? record.port : candidate.port,
          isF2fActive: true,
        })
      } else if (candidate.isDirect) directFailed(candidate)
    } catch (error) {
      if (candidate.isDirect) directFailed(candidate)
      console.error('[F2F] refresh candidate probe error:', candidate.ip, error)
    }
  }

  // Asks every candidate at once whether its face-to-face mode is on: the peers met here first,
  // then the bound and the discovered devices, one per address.
  async function probeCandidates(bound: readonly PeerInput[], discovered: readonly PeerInput[]) {
    if (!state.active) return
    await Promise.all(registry.candidates(bound, discovered).map(probeCandidate))
    syncPeers()
  }

  // Bound and discovered devices as probes last saw them. A bound device whose address now answers
  // with another device's id is not there: the mode found belongs to that other device.
  function withProbedMode(devices: readonly PeerInput[], takeReportedId: boolean) {
    return devices.map((device) => {
      const ip = normalizeIp(device.ip)
      const reported = state.idAt[ip] ?? ''
      const someoneElse = !takeReportedId && !isPlaceholderId(reported) && !isPlaceholderId(device.id) && reported !== device.id
      return { ...device, id: takeReportedId ? idAfterProbe(device.id, reported) : device.id, isF2fActive: state.modeAt[ip] === true && !someoneElse }
    })
  }

  function answer(accepted: boolean) {
    const pending = state.pending
    if (!pending) return
    bridge.send(`f2f-response-${pending.requestId}`, { accepted })
    state.pending = undefined
  }

  // A typed address: checked by the one address rule, then asked for its device facts.
  async function probe(typed: string): Promise<F2fPeer | undefined> {
    const address = typed.trim()
    state.probeError = ''
    if (!address) return undefined
    if (!isStrictIPv4(address)) {
      state.probeError = '请输入有效的 IPv4 地址'
      return undefined
    }
    let reply: Record<string, unknown> | null
    try {
      reply = (await bridge.invoke('fetch-device-info', address, defaultPeerPort)) as Record<string, unknown> | null
    } catch (error) {
      console.error('[F2F] Manual probe failed for IP:', address, error)
      reportFailure(error, probeAction)
      throw error
    }
    if (reply?.error) reportFailure(reply.error, probeAction)
    const record = isRecord(reply?.data) ? reply.data : isRecord(reply?.device) ? reply.device : undefined
    if (!reply?.success || !record) {
      state.probeError = '未找到该 IP 上的设备，请检查 IP 与网络'
      return undefined
    }
    const peer = registry.add({
      ...record,
      id: record.id || record.deviceId || manualPeerId(address),
      ip: address,
      isF2fActive: record.f2fActive === true || record.isF2fActive === true,
    })
    syncPeers()
    if (peer && !peer.isF2fActive) state.probeError = '对端设备未处于【面对面快传】页面'
    return peer
  }

  function sendText(target: F2fTarget, text: string, textHooks: Pick<F2fTextSendDeps, 'addRecord' | 'completeRecord' | 'failRecord' | 'reportFailure'>) {
    return sendF2fText(target, text, { ...textHooks, invoke: (channel, ...args) => bridge.invoke(channel, ...args), grants, describe })
  }

  // Files go with this session's grants; the records and failure reports are the caller's.
  function sendFiles(target: F2fTarget, paths: readonly string[], hooks: Pick<F2fFileSendDeps, 'addRecord' | 'failRecords' | 'reportFailure'>) {
    return sendF2fFiles(target, paths, { ...hooks, invoke: (channel, ...args) => bridge.invoke(channel, ...args), grants, describe })
  }

  const targets = (bound: readonly PeerInput[] = [], discovered: readonly PeerInput[] = []) =>
    sendTargets(state.peers, withProbedMode(discovered, true), withProbedMode(bound, false))

  // Discovered devices whose mode is off and that are not among the targets.
  function offCount(targetList: readonly F2fTarget[], discovered: readonly PeerInput[]) {
    return discovered.filter((device) => {
      const ip = normalizeIp(device.ip)
      const listed = targetList.some((target) => target.ip === ip || (device.id && target.id === device.id))
      return state.modeAt[ip] === false && !listed
    }).length
  }

  function dispose() {
    for (const off of offs.splice(0)) off()
  }

  function clearReceived() {
    state.received.splice(0)
  }

  return { state, activate, deactivate, answer, probe, probeCandidates, sendText, sendFiles, targets, offCount, clearReceived, dispose }
}
