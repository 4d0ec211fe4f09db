// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "state/app_state.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin::ipc {

using Args = std::vector<Json>;

// What channel code receives besides its arguments.
struct ChannelContext {
  shell::Shell& shell;
  std::string_view window;  // label of the calling window
  AppState& state;
};

// A channel's outcome: a JSON value (which may itself report a failed operation), or an error text
// that fails the command.
using Channel = std::function<Result<Json>(ChannelContext&, Args&)>;

// Channel names to their code. Names match exactly: no prefix, trimming or case folding.
class ChannelTable {
 public:
  ChannelTable& add(std::string name, Channel channel);
  const Channel* find(std::string_view name) const;
  std::vector<std::string> names() const;  // in byte order

 private:
  std::map<std::string, Channel, std::less<>> channels_;
};

// The channels of ipc_invoke.
const ChannelTable& invoke_channels();

// Serves one ipc_invoke call on the calling thread.
Result<Json> ipc_invoke(shell::Shell& shell, std::string_view window, AppState& state,
                        std::string_view channel, Args args);

// Runs the channel of that name from `table`; a name the table lacks gets the unsupported-channel
// reply, which is a normal reply, not a failure.
Result<Json> dispatch(const ChannelTable& table, ChannelContext& context, std::string_view channel,
                      Args args);
Json unsupported_channel_reply(std::string_view channel);

// The reply of a channel that did what it was asked.
inline Json success() {
  return Json{{"success", true}};
}

// Argument readers, by position.
// The argument when it is a JSON string, else the empty text (a number never becomes text).
std::string arg_text(const Args& args, std::size_t position);
// A copy of the argument of any type; null when the list is shorter.
Json arg_value(const Args& args, std::size_t position);
// The elements of the argument when it is an array, else an empty list.
std::vector<Json> arg_list(const Args& args, std::size_t position);
// The elements of the argument when it is an array, moved out of the list; else an empty list.
std::vector<Json> take_list_arg(Args& args, std::size_t position);
// The first argument itself, consuming the list; null when the list is empty.
Json take_first_arg(Args& args);

}  // namespace ombrelin::ipc
