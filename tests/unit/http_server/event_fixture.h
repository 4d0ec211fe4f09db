// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/headless_shell.h"
#include "unit/http_server/service_fixture.h"

namespace ombrelin::http {

// A service whose routes reach the pages through a headless shell; the test reads what they
// emit.
class EventServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    events = shell.subscribe_events();
    service.shell = &shell;
  }

  // The next event of that name, skipping others.
  std::optional<platform::ShellEvent> next_event(
      std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < give_up) {
      auto event = events->pop(std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now()));
      if (event && event->name == name) return event;
    }
    return std::nullopt;
  }

  // Whether anything at all was emitted within `period`.
  bool anything_emitted(std::chrono::milliseconds period = std::chrono::milliseconds(20)) {
    return events->pop(period).has_value();
  }

  platform::HeadlessShell shell{{}, {}};
  std::shared_ptr<platform::EventQueue> events;
};

}  // namespace ombrelin::http
