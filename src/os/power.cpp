// SPDX-License-Identifier: MIT
#include "os/power.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

#include "os/file_descriptor.h"
#include "state/log.h"

namespace ombrelin::os {
namespace {

// Holds off system sleep by taking a lock from logind and keeping its file descriptor open.
// set_prevent_sleep goes to one process-wide SleepPrevention, which drops repeated requests and
// passes changes to its inhibitor; that fetches the descriptor on hold and closes it on release.
// The bus connection lasts only for the request, since the descriptor alone carries the lock.
constexpr std::uint64_t kBusCallTimeoutUsec = 2'000'000;

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using BusMessage = std::unique_ptr<sd_bus_message, MessageDeleter>;

// logind keeps the lock while any copy of the descriptor it hands out stays open.
FileDescriptor request_inhibitor() {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_system(&raw_bus) < 0) return {};
  const Bus bus(raw_bus);
  sd_bus_message* raw_call = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &raw_call, "org.freedesktop.login1",
                                     "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "Inhibit") < 0) {
    return {};
  }
  const BusMessage call(raw_call);
  if (sd_bus_message_append(call.get(), "ssss", "sleep", "Ombrelin",
                            "Keeping the system awake as the user asked", "block") < 0) {
    return {};
  }
  sd_bus_error error{};  // all null: the same as SD_BUS_ERROR_NULL, without its C compound literal
  sd_bus_message* raw_reply = nullptr;
  const int called = sd_bus_call(bus.get(), call.get(), kBusCallTimeoutUsec, &error, &raw_reply);
  sd_bus_error_free(&error);
  if (called < 0) return {};
  const BusMessage reply(raw_reply);
  int fd = -1;
  if (sd_bus_message_read(reply.get(), "h", &fd) < 0) return {};
  // The reply owns the descriptor it carries and closes it when freed, so a duplicate is kept.
  // Numbering from 3 stays clear of the standard streams, and close-on-exec keeps started programs
  // from holding the lock.
  return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

class LogindInhibitor final : public SleepInhibitor {
 public:
  bool hold() override {
    // A lock already held is kept; after a failure the next call asks again.
    if (!lock_) lock_ = request_inhibitor();
    return static_cast<bool>(lock_);
  }
  void release() override { lock_.reset(); }

 private:
  FileDescriptor lock_;
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_logind_inhibitor() {
  return std::make_unique<LogindInhibitor>();
}

SleepPrevention::SleepPrevention(std::unique_ptr<SleepInhibitor> inhibitor)
    : inhibitor_(std::move(inhibitor)) {}

void SleepPrevention::set(bool prevent) {
  // Held to the end of the function, so the stored state, the inhibitor call and the report of one
  // change stay together when several threads call.
  auto prevented = prevented_.lock();
  if (!prevented || **prevented == prevent) return;
  **prevented = prevent;
  if (!prevent) {
    inhibitor_->release();
    log_out(kSleepAllowedLine);
  } else if (inhibitor_->hold()) {
    log_out(kSleepHeldOffLine);
  } else {
    log_out(kSleepNotHeldOffLine);
  }
}

void set_prevent_sleep(bool prevent) {
  static SleepPrevention process_wide(make_logind_inhibitor());
  process_wide.set(prevent);
}

}  // namespace ombrelin::os
