// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "lab/instance.h"
#include "lab/lab_network.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::lab {

// A lab of one host with the program ready to start on it, in a home folder of its own.
class OneHostLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = LabNetwork::unavailable_reason()) GTEST_SKIP() << *reason;
    auto created = LabNetwork::create(1);
    ASSERT_TRUE(created) << created.error();
    network_ = std::move(*created);
    app_.emplace(network_->host(0), dir_ / "home");
  }

  Instance& app() { return *app_; }

  // The first column of the first row `sql` selects from the program's database; the program
  // keeps it in WAL mode, so this may look in while it runs. "<none>" when there is no row.
  std::string stored(std::string_view sql) {
    auto db = db::Connection::open(app().database());
    EXPECT_TRUE(db) << db.error();
    if (!db) return {};
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return {};
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? stmt->text(0) : "<none>";
  }

  testing::TempDir dir_;
  std::unique_ptr<LabNetwork> network_;
  std::optional<Instance> app_;
};

}  // namespace ombrelin::lab
