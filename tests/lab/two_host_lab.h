// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "lab/instance.h"
#include "lab/lab_network.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::lab {

// A lab of two hosts on one switch, with a folder for their homes; the tests start the program
// where they need it.
class TwoHostLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = LabNetwork::unavailable_reason()) GTEST_SKIP() << *reason;
    auto created = LabNetwork::create(2);
    ASSERT_TRUE(created) << created.error();
    network_ = std::move(*created);
  }

  testing::TempDir dir_;
  std::unique_ptr<LabNetwork> network_;
};

}  // namespace ombrelin::lab
