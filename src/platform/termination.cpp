// SPDX-License-Identifier: MIT
#include "platform/termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace ombrelin::platform {
namespace fs = std::filesystem;
namespace {

// Ends the process on SIGINT, SIGTERM or request, after deleting the files registered for removal.
// A detached thread waits for the signals, so the cleanup runs as ordinary code that may lock and
// flush, not inside a signal handler. Block the signals before other threads start, as threads
// inherit the mask of their creator.
std::mutex& files_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<fs::path>& owned_files() {
  static std::vector<fs::path> files;
  return files;
}

sigset_t termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void end_process(int code) {
  {
    std::lock_guard lock(files_mutex());
    for (const fs::path& file : owned_files())
      ::unlink(file.c_str());
  }
  // _exit skips the usual flushing of stdio, so buffered output is written here.
  std::fflush(nullptr);
  ::_exit(code);
}

Status end_on_termination_signals() {
  ignore_sigpipe();
  sigset_t signals = termination_signals();
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    return fail(std::string("pthread_sigmask: ") + std::strerror(error));
  }
  try {
    std::thread([signals] {
      int received = 0;
      while (::sigwait(&signals, &received) != 0) {
      }
      // The shell convention for a death by signal: SIGTERM is 15, so the code is 143.
      end_process(128 + received);
    }).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return {};
}

void remove_at_termination(const fs::path& file) {
  std::lock_guard lock(files_mutex());
  owned_files().push_back(file);
}

void keep_at_termination(const fs::path& file) {
  std::lock_guard lock(files_mutex());
  std::erase(owned_files(), file);
}

}  // namespace ombrelin::platform
