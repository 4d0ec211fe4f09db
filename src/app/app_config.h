// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace ombrelin::app {

// What the program is built with: its identity and the windows the shell creates before setup.
struct AppConfig {
  std::string_view product_name;
  std::string_view identifier;  // also names the data folder
  std::string_view version;
  std::vector<platform::WindowOptions> windows;
};

AppConfig generated_context();

}  // namespace ombrelin::app
