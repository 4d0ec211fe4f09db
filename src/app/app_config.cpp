// SPDX-License-Identifier: MIT
#include "app/app_config.h"

#include "config/build_config.h"

namespace ombrelin::app {
namespace {

// Created hidden: the page shows it once it has loaded. Start-up turns the decorations off, as
// the page draws its own title bar.
platform::WindowOptions main_window() {
  platform::WindowOptions window;
  window.label = "main";
  window.page = "index.html";
  window.title = std::string(build::kProductName);
  window.width = 900;
  window.height = 670;
  window.min_width = 850;
  window.min_height = 600;
  window.visible = false;
  window.decorations = true;
  window.resizable = true;
  window.always_on_top = false;
  window.focused = true;
  window.skip_taskbar = false;
  window.shadow = true;
  window.transparent = false;
  return window;
}

}  // namespace

AppConfig generated_context() {
  return AppConfig{.product_name = build::kProductName,
                   .identifier = build::kAppIdentifier,
                   .version = build::kAppVersion,
                   .windows = {main_window()}};
}

}  // namespace ombrelin::app
