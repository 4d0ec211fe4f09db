// The main window's side of the floating widget's sends: it sends what the widget hands over and
// reports progress and the result back to the widget's window.

export interface FloatWidgetSend {
  requestId: string
  deviceId: string
  kind: 'text' | 'files'
  text?: string
  filePaths?: string[]
}

export interface FloatWidgetHostDeps {
  // Emits to the widget's window; failures are ignored.
  emitToWidget(event: string, payload: unknown): Promise<void>
  sendText(text: string, deviceId: string): Promise<void>
  sendFilesByPath(filePaths: string[], deviceId: string, onIds: (ids: string[]) => void): Promise<unknown>
}

interface Tracked {
  requestId: string
  deviceId: string
  progress: Map<string, number>
}

export function createFloatWidgetHost(deps: FloatWidgetHostDeps) {
  const tracked = new Map<string, Tracked>()
  const requestOfTransfer = new Map<string, string>()
  const cancelled = new Set<string>()

  const emit = (event: string, payload: unknown) => void deps.emitToWidget(event, payload).catch(() => {})
  const reportProgress = (request: Tracked) => {
    const values = [...request.progress.values()]
    const progress = values.length ? Math.round(values.reduce((sum, value) => sum + value, 0) / values.length) : 0
    emit('float-widget:send-progress', {
      requestId: request.requestId,
      deviceId: request.deviceId,
      progress,
      transferIds: [...request.progress.keys()],
    })
  }

  function onTransferProgress(payload: unknown) {
    const { id, progress } = (payload ?? {}) as { id?: unknown; progress?: unknown }
    const requestId = typeof id === 'string' ? requestOfTransfer.get(id) : undefined
    const request = requestId ? tracked.get(requestId) : undefined
    if (!request || typeof id !== 'string') return
    const value = typeof progress === 'number' && Number.isFinite(progress) ? Math.min(100, Math.max(0, progress)) : 0
    request.progress.set(id, value)
    reportProgress(request)
  }

  function stopTracking(requestId: string) {
    const request = tracked.get(requestId)
    request?.progress.forEach((_value, id) => requestOfTransfer.delete(id))
    tracked.delete(requestId)
    cancelled.delete(requestId)
  }

  async function onSend(send: FloatWidgetSend) {
    const { requestId, deviceId } = send
    let sent = false
    try {
      if (send.kind === 'text' && send.text) {
        emit('float-widget:send-progress', { requestId, deviceId, progress: 12 })
        await deps.sendText(send.text, deviceId)
        sent = true
      } else if (send.kind === 'files' && send.filePaths?.length) {
        await deps.sendFilesByPath(send.filePaths, deviceId, (ids) => {
          const request: Tracked = { requestId, deviceId, progress: new Map(ids.map((id) => [id, 0])) }
          tracked.set(requestId, request)
          ids.forEach((id) => requestOfTransfer.set(id, requestId))
          reportProgress(request)
        })
        sent = true
      }
    } catch (error) {
      console.error('[FloatWidgetHost] Send failed:', error)
    }
    const wasCancelled = cancelled.has(requestId)
    if (sent && !wasCancelled) emit('float-widget:send-progress', { requestId, deviceId, progress: 100 })
    emit('float-widget:send-result', { requestId, deviceId, ok: sent && !wasCancelled, cancelled: wasCancelled })
    stopTracking(requestId)
  }

  return {
    onTransferProgress,
    onSend,
    onCancel: (requestId: string) => cancelled.add(requestId),
  }
}
