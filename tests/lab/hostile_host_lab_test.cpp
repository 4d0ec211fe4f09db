// SPDX-License-Identifier: MIT
// The program under what a hostile host on the LAN can send: slow connections that try to hold
// every slot, large bodies from hosts that are not bound, guesses of share codes in parallel, and
// JSON nested deep enough to overflow a recursive reader.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "lab/instance.h"
#include "lab/lab_network.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::lab {
namespace {

using Clock = std::chrono::steady_clock;
// Resident memory of a process in KiB, 0 when it cannot be read.
long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// A connection to ip:port from the given one of this host's addresses.
Result<os::Socket> connect_from(const std::string& source, const std::string& ip,
                                std::uint16_t port) {
  const auto address_of = [](const std::string& text, std::uint16_t at) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(at);
    ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    return address;
  };
  const sockaddr_in local = address_of(source, 0);
  const sockaddr_in remote = address_of(ip, port);
  os::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return fail("no socket");
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    return fail("cannot bind " + source);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
    return fail("cannot connect from " + source);
  return socket;
}

class HostileHostLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = LabNetwork::unavailable_reason()) GTEST_SKIP() << *reason;
    auto created = LabNetwork::create(3);
    ASSERT_TRUE(created) << created.error();
    network_ = std::move(*created);
    app_.emplace(network_->host(0), dir_ / "a");
    ASSERT_TRUE(app_->start()) << app_->output();
    os::ignore_sigpipe();
  }

  const LabHost& a() const { return network_->host(0); }
  const LabHost& b() const { return network_->host(1); }
  const LabHost& c() const { return network_->host(2); }

  // B's heartbeat to A: how long the answer took, or the error.
  Result<Clock::duration> heartbeat_from_b() {
    Result<HttpResponse> response = fail("not sent");
    const auto sent = Clock::now();
    const Status ran =
        run_on(b(), [&] { response = peer_get(a().ip, kPeerPort, "/api/v1/heartbeat"); });
    if (!ran) return ran.failure();
    if (!response) return response.failure();
    if (response->status != 200) return fail("status " + std::to_string(response->status));
    return Clock::now() - sent;
  }

  testing::TempDir dir_;
  std::unique_ptr<LabNetwork> network_;
  std::optional<Instance> app_;
};

TEST_F(HostileHostLab, ATricklingHostNeitherLocksOthersOutNorGrowsMemory) {
  // Warm up, then take the idle figure.
  ASSERT_TRUE(heartbeat_from_b()) << app_->output();
  const long idle_kib = resident_kib(app_->pid());
  ASSERT_GT(idle_kib, 0);

  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &files);

  // Host C opens 256 connections: half start a header section, half declare a 20 MiB body.
  std::vector<os::Socket> held;
  ASSERT_TRUE(run_on(c(), [&] {
    for (int i = 0; i < 256; ++i) {
      auto socket = os::connect_tcp(a().ip, kPeerPort, 2s);
      if (!socket) continue;
      const std::string start =
          i % 2 == 0 ? std::string("GET /api/v1/heartbeat HTTP/1.1\r\nX-Slow: ")
                     : std::string(
                           "POST /api/v1/files/chunk HTTP/1.1\r\nContent-Length: 20971520"
                           "\r\n\r\n");
      (void)socket->send_all(start);
      held.push_back(std::move(*socket));
    }
  }));
  ASSERT_GT(held.size(), 0u);

  // One byte into each every 4 s; B's heartbeat must come back within 2 s all along.
  long peak_kib = idle_kib;
  for (int round = 0; round < 4; ++round) {
    for (os::Socket& socket : held)
      (void)socket.send_all("x");
    auto answered = heartbeat_from_b();
    ASSERT_TRUE(answered) << "round " << round << ": " << answered.error();
    EXPECT_LT(*answered, 2s) << "round " << round;
    peak_kib = std::max(peak_kib, resident_kib(app_->pid()));
    std::this_thread::sleep_for(4s);
  }
  EXPECT_LT(peak_kib, idle_kib + 64 * 1024) << "idle " << idle_kib << " KiB";
  EXPECT_TRUE(app_->running()) << app_->output();
}

TEST_F(HostileHostLab, MemoryComesBackAfterABurstOfLargeBodies) {
  ASSERT_TRUE(heartbeat_from_b()) << app_->output();
  const long idle_kib = resident_kib(app_->pid());
  // 32 uploads of a declared 20 MiB at once from host C, each ended 1 MiB short.
  const std::string head = "POST /api/v1/files/chunk HTTP/1.1\r\nContent-Length: 20971520\r\n\r\n";
  const std::string block(1024 * 1024, 'b');
  std::vector<std::jthread> uploads;
  for (int i = 0; i < 32; ++i) {
    uploads.emplace_back([&] {
      (void)run_on(c(), [&] {
        auto socket = os::connect_tcp(a().ip, kPeerPort, 2s);
        if (!socket || !socket->send_all(head)) return;
        for (int sent = 0; sent < 19; ++sent)
          if (!socket->send_all(block)) return;
      });
    });
  }
  uploads.clear();
  // The last bodies are let go once their connections are seen closed, and memory goes back to
  // the system once large bodies have stopped coming for a moment.
  long after_kib = 0;
  for (int wait = 0; wait < 50; ++wait) {
    std::this_thread::sleep_for(100ms);
    after_kib = resident_kib(app_->pid());
    if (after_kib < idle_kib + 20 * 1024) break;
  }
  EXPECT_LT(after_kib, idle_kib + 20 * 1024) << "idle " << idle_kib << " KiB";
  EXPECT_TRUE(heartbeat_from_b());
}

TEST_F(HostileHostLab, LargeBodiesFromHostsNotBoundAreNeverHeld) {
  // Host C answers on 8 addresses, as 8 machines not bound to A would.
  std::vector<std::string> sources;
  for (int octet = 100; octet < 108; ++octet) {
    sources.push_back("10.231.1." + std::to_string(octet));
    const auto added = os::run_process(
        {"ip", "-n", c().netns, "addr", "add", sources.back() + "/24", "dev", "eth0"});
    ASSERT_TRUE(added && added->exit_code == 0) << sources.back();
  }
  ASSERT_TRUE(heartbeat_from_b()) << app_->output();
  const long idle_kib = resident_kib(app_->pid());
  std::atomic<bool> done = false;
  std::atomic<long> peak_kib = idle_kib;
  std::jthread watch([&] {
    while (!done) {
      peak_kib = std::max<long>(peak_kib, resident_kib(app_->pid()));
      std::this_thread::sleep_for(20ms);
    }
  });
  // 32 connections from each address post 20 MiB messages without a device id: 256 in all, every
  // slot the service has.
  const std::string head =
      "POST /api/v1/messages HTTP/1.1\r\nContent-Length: 20971520\r\n\r\n";
  const std::string block(1024 * 1024, 'm');
  constexpr int kPosts = 256;
  std::atomic<int> refused = 0;
  {
    std::vector<std::jthread> posts;
    for (int i = 0; i < kPosts; ++i) {
      posts.emplace_back([&, i] {
        (void)run_on(c(), [&] {
          auto socket = connect_from(sources[static_cast<std::size_t>(i) % sources.size()],
                                     a().ip, kPeerPort);
          if (!socket || !socket->send_all(head)) return;
          for (int sent = 0; sent < 20; ++sent)
            if (!socket->send_all(block)) return;
          std::string reply;
          char buffer[4096];
          while (true) {
            auto got = socket->receive_within(buffer, 10s);
            if (!got || *got == 0) break;
            reply.append(buffer, *got);
          }
          if (reply.contains("AUTH_NOT_BOUND")) ++refused;
        });
      });
    }
  }
  done = true;
  watch.join();
  EXPECT_EQ(refused, kPosts) << "each body read off and refused";
  EXPECT_LT(peak_kib, idle_kib + 64 * 1024) << "idle " << idle_kib << " KiB";
  EXPECT_TRUE(heartbeat_from_b());
}

TEST_F(HostileHostLab, WrongShareCodesInParallelAreLimitedAsTheyArrive) {
  std::atomic<int> not_limited = 0;
  {
    std::vector<std::jthread> guesses;
    for (int i = 0; i < 32; ++i) {
      guesses.emplace_back([&, i] {
        (void)run_on(c(), [&] {
          auto reply = peer_get(a().ip, kPeerPort, "/s/info?code=w" + std::to_string(100 + i));
          if (reply && reply->status != 429) ++not_limited;
        });
      });
    }
  }
  EXPECT_LE(not_limited, 10);
  EXPECT_TRUE(heartbeat_from_b());
}

TEST_F(HostileHostLab, DeeplyNestedJsonIsRefusedAndTheProgramLives) {
  struct Case {
    std::size_t depth;
    bool parsed;
  };
  for (const Case& c : {Case{63, true}, Case{64, true}, Case{65, false}, Case{200'000, false}}) {
    // The bridge's body: {"args": [[...]], "channel": "db:kv:get"} nests one level more than
    // the arrays themselves, and two with the args array; the table counts the whole text.
    const std::size_t arrays = c.depth - 2;
    const std::string body = "{\"args\":[" + std::string(arrays, '[') + std::string(arrays, ']') +
                             "],\"channel\":\"db:kv:get\"}";
    auto reply = app_->bridge().request("POST", "/invoke", body);
    ASSERT_TRUE(reply) << c.depth << ": " << reply.error() << app_->output();
    if (c.parsed) {
      EXPECT_NE(reply->body, R"({"error":"the body is not JSON"})") << c.depth;
    } else {
      EXPECT_EQ(reply->status, 400) << c.depth;
      EXPECT_EQ(reply->body, R"({"error":"the body is not JSON"})") << c.depth;
    }
    ASSERT_TRUE(app_->running()) << c.depth << app_->output();
  }
  EXPECT_TRUE(heartbeat_from_b());
}

}  // namespace
}  // namespace ombrelin::lab
