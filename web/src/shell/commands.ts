// The shell commands a page may run: the program's two commands and the shell facilities the
// pages are granted. Both transports and both shells use these names; a command outside this list
// is refused by the shell.
export const ShellCommand = {
  // {channel, args}: the program's request/reply and one-way commands.
  ipcInvoke: 'ipc_invoke',
  ipcSend: 'ipc_send',
  // {event, payload} to every window; {target, event, payload} to one window.
  emit: 'emit',
  emitTo: 'emit_to',
  // {title, multiple, directory} -> null, a path or a list of paths.
  dialogOpen: 'dialog_open',
  // {title, defaultPath} -> null or a path.
  dialogSave: 'dialog_save',
  // {title, message, kind} -> null.
  dialogMessage: 'dialog_message',
  // {url}: http:, https:, mailto: and tel: addresses only.
  openUrl: 'opener_open_url',
  // {path}: shows the file in its folder.
  revealItem: 'opener_reveal',
  // {title, body}.
  notify: 'notify',
  // {} -> whether the calling window has the input focus.
  windowIsFocused: 'window_is_focused',
  // {} -> restarts the program.
  restart: 'process_restart',
  // {target} -> null or {version, notes}; {} downloads the update found, reporting
  // "updater-download" events; {} installs the downloaded update once its signature verifies.
  updaterCheck: 'updater_check',
  updaterDownload: 'updater_download',
  updaterInstall: 'updater_install',
} as const

export type ShellCommandName = (typeof ShellCommand)[keyof typeof ShellCommand]

// What the page-side module offers: the capability list of the shell.
export const capabilities: readonly ShellCommandName[] = Object.values(ShellCommand)
