// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "db/settings.h"
#include "ipc/dispatch.h"
#include "unit/support/shell_fixture.h"

namespace ombrelin::testing {

// The reply of a call, or a text naming its failure, to compare with the expected reply.
inline Json value_of(const Result<Json>& outcome) {
  return outcome ? *outcome : Json("failed: " + outcome.error());
}

// A registered AppState over a fresh database, and ipc_invoke calls from window "main".
class ChannelTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    state = &register_app_state();
  }

  Result<Json> invoke(std::string_view channel, ipc::Args args = {}) {
    return ipc::ipc_invoke(shell, "main", *state, channel, std::move(args));
  }

  // The reply of a call that must succeed.
  Json reply(std::string_view channel, ipc::Args args = {}) {
    auto outcome = invoke(channel, std::move(args));
    EXPECT_TRUE(outcome) << channel << ": " << outcome.error();
    return outcome ? *outcome : Json("the call failed");
  }

  // The error text of a call that must fail.
  std::string failure(std::string_view channel, ipc::Args args = {}) {
    auto outcome = invoke(channel, std::move(args));
    EXPECT_FALSE(outcome) << channel << " replied " << (outcome ? outcome->dump() : "");
    return outcome ? std::string() : outcome.error();
  }

  // The single value that `sql` selects, as text ("" for NULL); "<none>" when there is no row.
  std::string stored(std::string_view sql) {
    std::string value = "<none>";
    auto read = state->db.with([&](db::Connection& db) -> Status {
      auto stmt = db.prepare(sql);
      if (!stmt) return stmt.failure();
      auto row = stmt->step();
      if (!row) return row.failure();
      if (*row) value = stmt->text(0);
      return {};
    });
    EXPECT_TRUE(read) << sql << ": " << read.error();
    return value;
  }

  std::string own_device_name() {
    auto name = state->device_name.read();
    return name ? **name : "<poisoned>";
  }

  AppState* state = nullptr;
};

}  // namespace ombrelin::testing
