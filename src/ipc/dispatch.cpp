// SPDX-License-Identifier: MIT
#include "ipc/dispatch.h"

#include "ipc/clipboard_channels.h"
#include "ipc/desktop_channels.h"
#include "ipc/device_channels.h"
#include "ipc/discovery_channels.h"
#include "ipc/file_channels.h"
#include "ipc/float_widget_channels.h"
#include "ipc/info_channels.h"
#include "ipc/message_channels.h"
#include "ipc/secondary_windows.h"
#include "ipc/settings_channels.h"
#include "ipc/share_channels.h"
#include "ipc/stored_data_channels.h"
#include "ipc/transfer_channels.h"
#include "ipc/window_channels.h"

namespace ombrelin::ipc {

// Keeps the channels by name and runs the one a page asks for. invoke_channels fills the table
// once from the channel groups, and ipc_invoke bundles shell, window and state into a context and
// hands it to dispatch. Adding a name a second time replaces the earlier channel. Channels read
// their arguments by position through the helpers at the end, which give an empty or null value
// for a missing one instead of failing.
ChannelTable& ChannelTable::add(std::string name, Channel channel) {
  channels_.insert_or_assign(std::move(name), std::move(channel));
  return *this;
}

// The pointer leads into the table itself, so it is good only while the table lives and the entry
// stays in it.
const Channel* ChannelTable::find(std::string_view name) const {
  const auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : &it->second;
}

std::vector<std::string> ChannelTable::names() const {
  std::vector<std::string> names;
  names.reserve(channels_.size());
  for (const auto& [name, channel] : channels_)
    names.push_back(name);
  return names;
}

namespace {

// The order matters only if two groups use the same name: the later one wins.
ChannelTable build_invoke_channels() {
  ChannelTable table;
  add_stored_data_channels(table);
  add_settings_channels(table);
  add_info_channels(table);
  add_message_channels(table);
  add_device_channels(table);
  add_discovery_channels(table);
  add_share_channels(table);
  add_transfer_channels(table);
  add_secondary_window_channels(table);
  add_window_channels(table);
  add_float_widget_channels(table);
  add_clipboard_channels(table);
  add_file_channels(table);
  add_desktop_channels(table);
  return table;
}

}  // namespace

const ChannelTable& invoke_channels() {
  // A function's static is initialised once even when several workers arrive together; the others
  // wait until the table is complete.
  static const ChannelTable table = build_invoke_channels();
  return table;
}

Result<Json> ipc_invoke(shell::Shell& shell, std::string_view window, AppState& state,
                        std::string_view channel, Args args) {
  ChannelContext context{shell, window, state};
  return dispatch(invoke_channels(), context, channel, std::move(args));
}

Result<Json> dispatch(const ChannelTable& table, ChannelContext& context, std::string_view channel,
                      Args args) {
  const Channel* code = table.find(channel);
  // An unknown channel gives a successful command whose reply carries the error, not a failure.
  if (code == nullptr) return unsupported_channel_reply(channel);
  // `args` belongs to this call alone, so a channel may move values out of it.
  return (*code)(context, args);
}

Json unsupported_channel_reply(std::string_view channel) {
  return Json{{"error", "unsupported channel: " + std::string(channel)}, {"success", false}};
}

std::string arg_text(const Args& args, std::size_t position) {
  if (position >= args.size() || !args[position].is_string()) return {};
  return args[position].get<std::string>();
}

Json arg_value(const Args& args, std::size_t position) {
  return position < args.size() ? args[position] : Json(nullptr);
}

std::vector<Json> arg_list(const Args& args, std::size_t position) {
  if (position >= args.size() || !args[position].is_array()) return {};
  return args[position].get<std::vector<Json>>();
}

// Like arg_list, but moves the elements out instead of copying them; reading the same position
// again gives an empty list.
std::vector<Json> take_list_arg(Args& args, std::size_t position) {
  auto* list = position < args.size() ? args[position].get_ptr<Json::array_t*>() : nullptr;
  if (list == nullptr) return {};
  return std::move(*list);
}

Json take_first_arg(Args& args) {
  if (args.empty()) return nullptr;
  Json first = std::move(args.front());
  // Drops the other arguments as well, so a channel that needs them must read them before this
  // call.
  args.clear();
  return first;
}

}  // namespace ombrelin::ipc
