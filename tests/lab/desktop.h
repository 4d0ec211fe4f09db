// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/process.h"
#include "state/result.h"

namespace ombrelin::lab {

// A private X display for desktop tests: Xvfb (listening on its Unix socket only, which programs
// in the lab's network namespaces reach through the file system) with the openbox window manager.
// Ended on destruction.
class Desktop {
 public:
  // Why desktop tests cannot run here (Xvfb, openbox, trayer, xdotool, xprop or import missing).
  static std::optional<std::string> unavailable_reason();
  static Result<std::unique_ptr<Desktop>> start();
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& display() const { return display_; }

  // Starts a system tray (trayer, at the screen's top left) that holds the programs' tray icons;
  // the id of its window once it is up.
  Result<std::string> start_tray();

  // Runs an X tool (xdotool, xprop, xwininfo, import...) on this display; its standard output.
  Result<std::string> run(std::vector<std::string> argv) const;
  // The ids of the windows of that exact title; visible ones only when asked.
  std::vector<std::string> windows_named(const std::string& title, bool only_visible = false) const;
  // The ids of the menu windows on screen (windows typed as pop-up menus).
  std::vector<std::string> popup_menus_shown() const;
  // Waits until `check` holds, up to `timeout`.
  static bool eventually(const std::function<bool()>& check,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  Desktop() = default;
  std::string display_;
  std::optional<os::ChildProcess> server_;
  std::optional<os::ChildProcess> window_manager_;
  std::optional<os::ChildProcess> tray_;
};

}  // namespace ombrelin::lab
