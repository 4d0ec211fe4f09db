// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state/result.h"

namespace ombrelin::os {

// A launch of the program as a later launch hands it to the running one.
struct LaunchDetails {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// Keeps the program to one running instance per data folder. The first launch holds a lock file
// and listens on a Unix-domain socket private to the user; a later launch hands its arguments and
// working directory over through that socket and ends.
class SingleInstance {
 public:
  using Handler = std::function<void(LaunchDetails)>;

  // The guard when this is the first launch; nothing once `launch` was handed over to the
  // instance already running.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& data_dir,
                                                       const LaunchDetails& launch);

  virtual ~SingleInstance() = default;
  // Passes every later launch to `handler`, on a thread of the guard.
  virtual Status serve(Handler handler) = 0;
};

}  // namespace ombrelin::os
