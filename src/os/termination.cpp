// SPDX-License-Identifier: MIT
#include "os/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "os/socket.h"

namespace ombrelin::os {
namespace fs = std::filesystem;
namespace {

std::mutex& files_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<fs::path>& owned_files() {
  static std::vector<fs::path> files;
  return files;
}

// The write end of the pipe the signal handler wakes the ending thread through.
int signal_pipe_write = -1;

void on_termination_signal(int number) {
  const auto byte = static_cast<unsigned char>(number);
  (void)!::write(signal_pipe_write, &byte, 1);
}

}  // namespace

void end_process(int code) {
  {
    std::lock_guard lock(files_mutex());
    for (const fs::path& file : owned_files())
      ::unlink(file.c_str());
  }
  std::fflush(nullptr);
  ::_exit(code);
}

// A handler rather than a blocked mask and sigwait: libraries may start threads before main, and
// a thread that does not block the signals would end the process without removing its files.
Status end_on_termination_signals() {
  ignore_sigpipe();
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(std::string("pipe2: ") + std::strerror(errno));
  signal_pipe_write = ends[1];
  const int read_end = ends[0];
  try {
    std::thread([read_end] {
      unsigned char number = 0;
      while (::read(read_end, &number, 1) != 1) {
      }
      end_process(128 + number);
    }).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGINT, SIGTERM}) {
    if (::sigaction(number, &action, nullptr) != 0) {
      return fail(std::string("sigaction: ") + std::strerror(errno));
    }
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

}  // namespace ombrelin::os
