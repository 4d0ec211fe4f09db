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
  // Every window answers the test's ping with the program's version, asked through invoke, and
  // tells the size changes the shell gives its page.
  hooks.deliver = (event, payload) => {
    if (event === 'window-resized') emit('lab-resized', { label, payload });
    if (event !== 'navigate-to-chat') return;
    invoke('ipc_invoke', { channel: 'get-app-version', args: [] })
      .then((version) => emit('lab-pong', { label, payload, version }))
      .catch((error) => emit('lab-pong', { label, payload, error: String(error) }));
  };
  window.addEventListener('message', (message) => emit('lab-start', { label, data: message.data }));
  // The whole page is a drop zone that reports the files the view gave, what the shell said while
  // they were dragged over the page, the paths it put beside the page by the time of the drop, and
  // the first one's content as the page's file address shows it.
  let draggingFiles = false;
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    draggingFiles = hooks.draggingFiles === true;
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    const names = [...(event.dataTransfer?.files ?? [])].map((file) => file.name);
    const paths = hooks.droppedPaths ?? null;
    const first = Array.isArray(paths) && paths.length > 0 ? paths[0] : '';
    fetch(`ombrelin-file://localhost/${encodeURIComponent(first)}`)
      .then((answer) => (answer.ok ? answer.text() : `refused ${answer.status}`))
      .catch((error) => `failed ${error}`)
      .then((shown) => emit('lab-drop', { label, names, paths, shown, draggingFiles }));
  });
})();
