// SPDX-License-Identifier: MIT
#include "os/tcp_prober.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "os/file_descriptor.h"

namespace ombrelin::os {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One request in flight.
struct Probe {
  // Position in the caller's requests. Probes end in any order, so this finds the request again
  // and labels its result.
  std::size_t index = 0;
  FileDescriptor fd;
  bool connected = false;
  std::size_t sent = 0;
  std::string response;
  // Moves forward whenever bytes are sent or received, while `deadline` stays fixed from the
  // start. With the default 350 and 700 ms, bytes arriving at 300 and 600 ms move this to 650 and
  // then 950, yet the probe still ends at 700.
  Clock::time_point step_ends;
  Clock::time_point deadline;
};

Failure errno_failure(int code) {
  return fail(std::strerror(code));
}

Result<Probe> start_probe(std::size_t index, const ProbeRequest& request,
                          const ProbeLimits& limits) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(request.port);
  if (::inet_pton(AF_INET, request.ip.c_str(), &address.sin_addr) != 1) {
    return fail("invalid IPv4 address: " + request.ip);
  }
  Probe probe;
  probe.index = index;
  probe.fd = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.fd) return errno_failure(errno);
  // A non-blocking connect normally reports EINPROGRESS and finishes later, which poll shows as
  // writable. An immediate success takes the same path through `advance`.
  if (::connect(probe.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    return errno_failure(errno);
  }
  const auto now = Clock::now();
  probe.step_ends = now + limits.step_timeout;
  probe.deadline = now + limits.deadline;
  return probe;
}

// Poll reports POLLERR and POLLHUP without being asked, so a refused connect wakes the probe too.
short wanted_events(const Probe& probe, const ProbeRequest& request) {
  if (!probe.connected || probe.sent < request.bytes.size()) return POLLOUT;
  return POLLIN;
}

// Advances one probe on readiness; a value when it has ended.
std::optional<Result<std::string>> advance(Probe& probe, const ProbeRequest& request, short revents,
                                           const ProbeLimits& limits) {
  if (!probe.connected) {
    // Readiness alone does not say whether the connect worked; SO_ERROR holds its outcome. On
    // success the code goes straight on to send in the same call.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(probe.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return Result<std::string>(errno_failure(error));
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return std::nullopt;
    probe.connected = true;
  }
  if (probe.sent < request.bytes.size()) {
    const ssize_t sent = ::send(probe.fd.get(), request.bytes.data() + probe.sent,
                                request.bytes.size() - probe.sent, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) return std::nullopt;
      return Result<std::string>(errno_failure(errno));
    }
    // A send may take only part of the bytes. The rest goes out from this offset on the next
    // writable event.
    probe.sent += static_cast<std::size_t>(sent);
    probe.step_ends = Clock::now() + limits.step_timeout;
    return std::nullopt;
  }
  std::array<char, 8192> chunk{};
  const ssize_t got = ::recv(probe.fd.get(), chunk.data(), chunk.size(), 0);
  if (got < 0) {
    if (errno == EAGAIN || errno == EINTR) return std::nullopt;
    // A connection that breaks after the host has sent something still yields what was read; the
    // error is reported only when nothing came.
    if (!probe.response.empty()) return Result<std::string>(std::move(probe.response));
    return Result<std::string>(errno_failure(errno));
  }
  if (got == 0) return Result<std::string>(std::move(probe.response));
  probe.response.append(chunk.data(), static_cast<std::size_t>(got));
  // Checked after the append, so a response of exactly the limit passes and one byte more fails.
  if (probe.response.size() > limits.max_response_bytes) {
    return Result<std::string>(fail("response too large"));
  }
  probe.step_ends = Clock::now() + limits.step_timeout;
  return std::nullopt;
}

// What a probe that ran out of time gives: what it read, or the time-out.
Result<std::string> timed_out(Probe& probe) {
  if (!probe.response.empty()) return std::move(probe.response);
  return fail(probe.connected ? "timed out" : "connection timed out");
}

}  // namespace

void run_probes(std::span<const ProbeRequest> requests, const ProbeLimits& limits,
                const ProbeDone& done) {
  std::vector<Probe> active;
  std::size_t next = 0;
  // With zero slots no probe could start and the loop would never end.
  const std::size_t parallel = std::max<std::size_t>(limits.parallel, 1);
  while (next < requests.size() || !active.empty()) {
    while (next < requests.size() && active.size() < parallel) {
      const std::size_t index = next++;
      auto started = start_probe(index, requests[index], limits);
      if (started) {
        active.push_back(std::move(*started));
      } else {
        done(index, started.failure());
      }
    }
    // With at least one slot, nothing is active here only when the remaining requests all failed
    // to start, so the loop condition then ends the run.
    if (active.empty()) continue;

    const auto now = Clock::now();
    Clock::time_point soonest = Clock::time_point::max();
    std::vector<pollfd> polled;
    polled.reserve(active.size());
    for (const Probe& probe : active) {
      polled.push_back({probe.fd.get(), wanted_events(probe, requests[probe.index]), 0});
      soonest = std::min({soonest, probe.step_ends, probe.deadline});
    }
    // Rounded up, since 0.4 ms cut to 0 would make poll return at once and spin until the time
    // passed. The floor of 0 matters because poll takes a negative time-out as an endless wait.
    const auto wait =
        std::max<milliseconds>(milliseconds(0), std::chrono::ceil<milliseconds>(soonest - now));
    const int ready = limits.poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
    // An interrupted poll is no failure: no events are read in that round, but the time-outs below
    // are still checked.
    if (ready < 0 && errno != EINTR) {
      const std::string error = std::strerror(errno);
      for (const Probe& probe : active)
        done(probe.index, fail(error));
      for (; next < requests.size(); ++next)
        done(next, fail(error));
      return;
    }

    const auto after = Clock::now();
    std::vector<Probe> still;
    still.reserve(active.size());
    // `polled` was built in the order of `active`, so index i means the same probe in both.
    // Survivors move to a new list rather than being erased in place, which would shift the
    // indexes.
    for (std::size_t i = 0; i < active.size(); ++i) {
      Probe& probe = active[i];
      const ProbeRequest& request = requests[probe.index];
      std::optional<Result<std::string>> ended;
      if (ready > 0 && polled[i].revents != 0) {
        ended = advance(probe, request, polled[i].revents, limits);
      }
      // Tested after `advance`, so bytes that are ready when the step runs out are still read and
      // renew it. The deadline is not renewed.
      if (!ended && (after >= probe.step_ends || after >= probe.deadline)) {
        ended = timed_out(probe);
      }
      if (ended) {
        done(probe.index, std::move(*ended));
      } else {
        still.push_back(std::move(probe));
      }
    }
    active = std::move(still);
  }
}

}  // namespace ombrelin::os
