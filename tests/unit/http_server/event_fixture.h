// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "db/device_store.h"
#include "db/settings.h"
#include "shell/headless/headless_shell.h"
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
  std::optional<shell::ShellEvent> next_event(
      std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < give_up) {
      auto event = events->pop(std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now()));
      if (event && event->name == name) return event;
    }
    return std::nullopt;
  }

  // Gives device-a the stored device key `device_key` (Base64) and sets the storage folder.
  void store_peer_keys_and_storage(const std::string& device_key,
                                   const std::filesystem::path& storage) {
    ASSERT_TRUE(state->db.with([&](db::Connection& db) -> Status {
      if (auto stored = db::save_device_keys(db, "device-a", "peer-public-key", device_key);
          !stored) {
        return stored;
      }
      return db::upsert_setting(db, "storagePath", storage.string());
    }));
  }

  // Whether anything at all was emitted within `period`.
  bool anything_emitted(std::chrono::milliseconds period = std::chrono::milliseconds(20)) {
    return events->pop(period).has_value();
  }

  shell::HeadlessShell shell{{}, {}};
  std::shared_ptr<shell::EventQueue> events;
};

}  // namespace ombrelin::http
