// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <span>
#include <string_view>

#include "os/socket.h"
#include "shell/headless/event_queue.h"

namespace ombrelin::shell {

// Writes a Server-Sent Events reply: the header, then one `data: {"event", "payload"}` line per
// event of `first` and then of `events` meant for `window` (every event when `window` is empty, else the events
// without a target and those aimed at it), with a comment line after 15 s of silence so that a
// client that has gone is noticed. Ends when the queue closes, a send fails or `stopping` turns
// true, and closes the queue.
void stream_events(os::Socket& socket, EventQueue& events, const std::atomic<bool>& stopping,
                   std::string_view window = {}, std::span<const ShellEvent> first = {});

}  // namespace ombrelin::shell
