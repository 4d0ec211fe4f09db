// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

  std::string stored(std::string_view sql) const { return app_->stored(sql); }

  testing::TempDir dir_;
  std::unique_ptr<LabNetwork> network_;
  std::optional<Instance> app_;
};

}  // namespace ombrelin::lab
