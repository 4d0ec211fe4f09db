// Stands in for the built pages in the desktop tests: speaks the desktop shell's message transport
// as the page-side shell module does, and reports what it hears as events the test can read.
(() => {
  const handler = window.webkit.messageHandlers.ombrelin;
  const hooks = (window.__ombrelin = window.__ombrelin || {});
  const label = hooks.label;
  const pending = new Map();
  let nextId = 1;
  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      handler.postMessage({ id, command, args });
    });
  const emit = (event, payload) => invoke('emit', { event, payload });
  hooks.settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  };
  // Every window answers the test's ping with the program's version, asked through invoke.
  hooks.deliver = (event, payload) => {
    if (event !== 'navigate-to-chat') return;
    invoke('ipc_invoke', { channel: 'get-app-version', args: [] })
      .then((version) => emit('lab-pong', { label, payload, version }))
      .catch((error) => emit('lab-pong', { label, payload, error: String(error) }));
  };
  window.addEventListener('message', (message) => emit('lab-start', { label, data: message.data }));
})();
