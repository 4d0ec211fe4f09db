// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/schema.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::testing {

// A fresh database file with the full schema.
class DbTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so conn() is not reached from there
  // with db_ still empty.
  void SetUp() override {
    auto opened = db::Connection::open(dir / "ombrelin.db");
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
    auto schema = db::init_schema(*db_);
    ASSERT_TRUE(schema) << schema.error();
  }

  db::Connection& conn() { return *db_; }

  // The single integer that `sql` selects.
  std::int64_t scalar(std::string_view sql) {
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    // EXPECT_TRUE records the failure but goes on, so this return keeps the failed statement from
    // being used.
    if (!stmt) return -1;
    auto row = stmt->step();
    // `row` tells whether the step succeeded, `*row` whether it gave a row.
    EXPECT_TRUE(row && *row) << sql;
    return stmt->integer(0);
  }

  std::string text(std::string_view sql) {
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return {};
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    return stmt->text(0);
  }

  void exec(std::string_view sql) {
    auto done = conn().execute_batch(sql);
    ASSERT_TRUE(done) << done.error();
  }

  // Declared before db_ and so destroyed after it: the connection is closed before its directory
  // is removed.
  TempDir dir;

 private:
  std::optional<db::Connection> db_;
};

}  // namespace ombrelin::testing
