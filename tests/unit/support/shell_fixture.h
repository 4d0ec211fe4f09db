// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "db/connection.h"
#include "db/schema.h"
#include "shell/headless/headless_shell.h"
#include "state/app_state.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::testing {

// A headless shell with window "main" (shown or not), whose events the test reads, and the
// process-wide start-up values reset. The loop does not run: `finish_loop` runs what was asked of
// it and gives the exit code, when a task asked for one.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUITTING = false;
    (void)PENDING_EXTERNAL_FILES.with([](auto& files) { files.clear(); });
    shell::WindowOptions main;
    main.label = "main";
    main.visible = false;
    ASSERT_TRUE(shell.create_window(main));
    events = shell.subscribe_events();
  }

  // Registers an AppState over a fresh database.
  AppState& register_app_state(std::string device_id = "device-test") {
    auto db = db::Connection::open(dir / "app.db");
    EXPECT_TRUE(db) << db.error();
    EXPECT_TRUE(db::init_schema(*db));
    shell.manage(std::make_shared<AppState>(std::move(device_id), std::move(*db), "Test",
                                            std::vector<Json>{}, false));
    return *shell.state<AppState>();
  }

  shell::WindowSnapshot main_window() {
    for (const auto& window : shell.windows()) {
      if (window.label == "main") return window;
    }
    ADD_FAILURE() << "no window main";
    return {};
  }

  // The next event of that name, skipping others.
  std::optional<shell::ShellEvent> next_event(
      std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto event = events->pop(left);
      if (!event) return std::nullopt;
      if (event->name == name) return event;
    }
  }

  // Ends the loop after everything queued so far; the exit code a queued request asked for.
  std::optional<int> finish_loop() {
    constexpr int kNoExitAsked = -12345;
    (void)shell.request_exit(kNoExitAsked);
    const int code = shell.run();
    return code == kNoExitAsked ? std::nullopt : std::optional<int>(code);
  }

  TempDir dir;
  shell::HeadlessShell shell{{}, {}};
  std::shared_ptr<shell::EventQueue> events;
};

}  // namespace ombrelin::testing
