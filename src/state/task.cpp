// SPDX-License-Identifier: MIT
#include "state/task.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "state/log.h"

namespace ombrelin {

// Moves the body and a copy of the tag into the new thread, which may outlive the caller's data.
// Success means only that the thread started. An exception leaving a thread function would
// terminate the process, so the inner handlers catch everything the body throws.
Status spawn_detached(std::string_view tag, std::function<void()> body) {
  try {
    std::thread([tag = std::string(tag), body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& error) {
        log_err(tag + " task failed: " + error.what());
      } catch (...) {
        log_err(tag + " task failed");
      }
    }).detach();
    return {};
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
}

}  // namespace ombrelin
