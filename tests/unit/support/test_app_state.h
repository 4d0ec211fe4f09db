// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "db/connection.h"
#include "db/schema.h"
#include "state/app_state.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::testing {

// An AppState over a fresh database in `dir`, with the given bound devices.
inline std::unique_ptr<AppState> make_app_state(const TempDir& dir, std::string device_id,
                                                std::string device_name,
                                                std::vector<Json> devices = {},
                                                bool insecure_data_allowed = false) {
  auto opened = db::Connection::open(dir / "ombrelin.db");
  EXPECT_TRUE(opened) << opened.error();
  if (!opened) return nullptr;
  auto schema = db::init_schema(*opened);
  EXPECT_TRUE(schema) << schema.error();
  return std::make_unique<AppState>(std::move(device_id), std::move(*opened),
                                    std::move(device_name), std::move(devices),
                                    insecure_data_allowed);
}

// Makes a guarded value poisoned, as a task failing while holding its lock would.
template <class Lockable>
void poison(Lockable&& take_lock) {
  try {
    auto held = take_lock();
    throw std::runtime_error("failing task");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace ombrelin::testing
