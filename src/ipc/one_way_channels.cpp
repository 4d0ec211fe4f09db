// SPDX-License-Identifier: MIT
#include "ipc/one_way_channels.h"

#include <array>

#include "ipc/one_way_desktop_channels.h"

namespace ombrelin::ipc {
namespace {

// Channels whose calls are re-emitted as events of the same name, besides the prompt answers
// that the pairing and face-to-face routes wait for.
constexpr std::array<std::string_view, 4> kForwardedNames = {
    "play-notification-sound", "navigate-to-chat", "chat-search-update-messages",
    "navigate-to-history"};
constexpr std::string_view kChatPopupPrefix = "chat-popup-";

Result<Json> renderer_ready(ChannelContext& context, Args&) {
  std::vector<std::string> files;
  (void)PENDING_EXTERNAL_FILES.with([&](auto& pending) { files.swap(pending); });
  if (!files.empty()) (void)emit_external_file_share(context.shell, files);
  return Json(nullptr);
}

Result<Json> confirm_quit(ChannelContext& context, Args&) {
  QUITTING = true;
  (void)context.shell.request_exit(0);
  return Json(nullptr);
}

ChannelTable build_send_channels() {
  ChannelTable table;
  table.add("renderer-ready", renderer_ready);
  table.add("confirm-quit", confirm_quit);
  add_one_way_desktop_channels(table);
  return table;
}

}  // namespace

const ChannelTable& send_channels() {
  static const ChannelTable table = build_send_channels();
  return table;
}

bool forwarded_as_event(std::string_view channel) {
  if (shell::is_prompt_answer(channel) || channel.starts_with(kChatPopupPrefix)) return true;
  for (const std::string_view name : kForwardedNames) {
    if (channel == name) return true;
  }
  return false;
}

Result<Json> ipc_send(shell::Shell& shell, std::string_view window, AppState& state,
                      std::string_view channel, Args args) {
  ChannelContext context{shell, window, state};
  if (const Channel* code = send_channels().find(channel)) return (*code)(context, args);
  // Only the main window shows pairing and face-to-face prompts, so only its page may answer them.
  if (!shell::window_may_emit(window, channel)) return Json(nullptr);
  if (forwarded_as_event(channel)) {
    (void)shell.emit(channel, take_first_arg(args));
  }
  return Json(nullptr);
}

Status emit_external_file_share(shell::Shell& shell, const std::vector<std::string>& paths) {
  return shell.emit("on-external-file-share", Json(paths));
}

}  // namespace ombrelin::ipc
