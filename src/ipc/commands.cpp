// SPDX-License-Identifier: MIT
#include "ipc/commands.h"

#include <exception>
#include <memory>

#include "ipc/dispatch.h"
#include "ipc/one_way_channels.h"
#include "state/blocking_pool.h"

namespace ombrelin::ipc {
namespace {

// Takes a shell command from its raw arguments to a reply, with the channel work done away from
// the calling thread. handle_command picks the serving function by command name, read_call checks
// the arguments and moves them into a ChannelCall, and serve_on_worker queues it on the blocking
// pool, where serve_guarded runs it. An unknown command or unreadable arguments are answered at
// once, before anything is queued.
struct ChannelCall {
  std::string channel;
  Args args;
};

// The shell's own refusal of arguments it cannot read; no channel code runs.
// The arguments are moved out of the call, never copied.
Result<ChannelCall> read_call(shell::CommandCall& call) {
  const auto refuse = [&](std::string_view why) {
    return fail("invalid args for command " + call.command + ": " + std::string(why));
  };
  if (!call.arguments.is_object()) return refuse("expected an object");
  const auto channel = call.arguments.find("channel");
  if (channel == call.arguments.end() || !channel->is_string()) {
    return refuse("\"channel\" must be a string");
  }
  const auto args = call.arguments.find("args");
  // get_ptr gives null for a value of another type, so a missing "args" and one such as "x" end in
  // the same refusal.
  auto* list = args == call.arguments.end() ? nullptr : args->get_ptr<Json::array_t*>();
  if (list == nullptr) return refuse("\"args\" must be an array");
  return ChannelCall{channel->get<std::string>(), std::move(*list)};
}

using Serve = Result<Json> (*)(shell::Shell&, std::string_view, AppState&, std::string_view,
                               Args);

// The channel's outcome; whatever escapes the channel fails the command.
Result<Json> serve_guarded(shell::Shell& shell, std::string_view window, ChannelCall call,
                           Serve serve) {
  try {
    // Looked up inside the try and checked before use, so a missing AppState becomes a failed
    // reply.
    const auto state = shell.state<AppState>();
    if (!state) return fail("ipc task join error: state not managed: AppState");
    return serve(shell, window, *state, call.channel, std::move(call.args));
  } catch (const std::exception& error) {
    return fail(std::string("ipc task join error: ") + error.what());
  } catch (...) {
    // Something thrown that is not a std::exception carries no text to pass on, hence the fixed
    // one.
    return fail("ipc task join error: the task failed");
  }
}

// The shell is captured by reference, so it must outlive the queued work; window and call are
// moved into the task and belong to it.
void serve_on_worker(shell::Shell& shell, std::string window, ChannelCall call, Serve serve,
                     shell::CommandReply reply) {
  // Shared because two places may need it: the task answers when it runs, and this function
  // answers when the pool refuses the task. Moved into the task alone, it would be gone after a
  // failed submit.
  auto shared_reply = std::make_shared<shell::CommandReply>(std::move(reply));
  const Status queued = blocking_pool().submit(
      [&shell, window = std::move(window), call = std::move(call), serve, shared_reply]() mutable {
        (*shared_reply)(serve_guarded(shell, window, std::move(call), serve));
      });
  if (!queued) (*shared_reply)(fail("ipc task join error: " + queued.error()));
}

}  // namespace

void handle_command(shell::Shell& shell, shell::CommandCall call,
                    shell::CommandReply reply) {
  Serve serve = nullptr;
  if (call.command == "ipc_invoke") {
    serve = &ipc_invoke;
  } else if (call.command == "ipc_send") {
    serve = &ipc_send;
  } else {
    reply(fail("command " + call.command + " not found"));
    return;
  }
  auto channel_call = read_call(call);
  if (!channel_call) {
    reply(channel_call.failure());
    return;
  }
  serve_on_worker(shell, std::move(call.window), std::move(*channel_call), serve, std::move(reply));
}

}  // namespace ombrelin::ipc
