import type { IpcRenderer } from '@/bridge/types'
import { pairResponseChannel, type PairRequest, type ShareApprovalRequest } from '../events'
import { createRequestQueue } from './requestQueue'

export const pairingSeconds = 60
export const approvalSeconds = 300

export interface BoundDevice {
  id: string
  name?: string
  ip?: string
}

export interface PairingFlowDeps {
  ipc: Pick<IpcRenderer, 'invoke' | 'send'>
  boundDeviceAt(ip: string): BoundDevice | undefined
  // A request from the address of another bound device: offer to unbind that one.
  offerUnbind(request: PairRequest, bound: BoundDevice): void
}

// Incoming pairing requests, each with a minute to answer from when its dialog opens: a request
// displaced by a newer one gets its full minute again when it comes back.
export function createPairingFlow(deps: PairingFlowDeps) {
  const respond = (request: PairRequest, accepted: boolean, blacklist: boolean) =>
    deps.ipc.send(pairResponseChannel(request.requestId), { accepted, blacklist })
  const queue = createRequestQueue<PairRequest>({
    seconds: pairingSeconds,
    expire: (request) => respond(request, false, false),
  })

  function receive(request: PairRequest) {
    const ip = request.device.ip
    const bound = ip ? deps.boundDeviceAt(ip) : undefined
    if (bound && bound.id !== request.device.id) {
      console.log(`[App] Rejecting passive pair from ${ip} due to conflict with "${bound.name ?? ''}"`)
      respond(request, false, false)
      deps.offerUnbind(request, bound)
      return
    }
    queue.add(request)
  }

  return {
    queue,
    receive,
    accept: () => queue.answer((request) => respond(request, true, false)),
    decline: () => queue.answer((request) => respond(request, false, false)),
    blacklist: () => queue.answer((request) => respond(request, false, true)),
  }
}

// Browsers asking to download a share link that needs approval.
export function createApprovalFlow(ipc: Pick<IpcRenderer, 'invoke'>) {
  const resolve = (request: ShareApprovalRequest, approved: boolean) =>
    void ipc
      .invoke('resolve-share-approval', { requestId: request.requestId, approved })
      .catch((error) => console.error('[share-approval] resolve IPC error:', error))
  const queue = createRequestQueue<ShareApprovalRequest>({
    seconds: approvalSeconds,
    expire: (request) => resolve(request, false),
  })
  return {
    queue,
    receive: (request: ShareApprovalRequest) => queue.add(request),
    approve: () => queue.answer((request) => resolve(request, true)),
    reject: () => queue.answer((request) => resolve(request, false)),
  }
}
