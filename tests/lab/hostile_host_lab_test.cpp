// SPDX-License-Identifier: MIT
// The program under what a hostile host on the LAN can send: slow connections that try to hold
// every slot, large bodies from hosts that are not bound, guesses of share codes in parallel, and
// JSON nested deep enough to overflow a recursive reader.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "db/device_store.h"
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

// Sends the pieces one after the other over one connection from `source` and reads the reply to
// its end; "" when the connection ends unanswered.
std::string exchange_from(const std::string& source, const std::string& ip,
                          const std::vector<std::string>& pieces) {
  auto socket = connect_from(source, ip, kPeerPort);
  if (!socket) return "<" + socket.error() + ">";
  for (const std::string& piece : pieces) {
    if (!socket->send_all(piece)) return "<send failed>";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string reply;
  char buffer[4096];
  while (true) {
    auto got = socket->receive_within(buffer, 30s);
    if (!got || *got == 0) break;
    reply.append(buffer, *got);
  }
  return reply;
}

std::string chunk_of(std::string_view bytes) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", bytes.size());
  return line + std::string(bytes) + "\r\n";
}

std::string reply_body(const std::string& reply) {
  const std::size_t blank = reply.find("\r\n\r\n");
  return blank == std::string::npos ? "" : reply.substr(blank + 4);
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

  // One byte into each every 4 s; B's heartbeat must come back all along, long before the held
  // requests' ten-minute deadline would free anything (10 s leaves room for a busy machine).
  long peak_kib = idle_kib;
  for (int round = 0; round < 4; ++round) {
    for (os::Socket& socket : held)
      (void)socket.send_all("x");
    auto answered = heartbeat_from_b();
    ASSERT_TRUE(answered) << "round " << round << ": " << answered.error();
    EXPECT_LT(*answered, 10s) << "round " << round;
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

TEST_F(HostileHostLab, APeerThatStreamsItsJsonGetsTheAnswerOfOneThatDeclaresItsLength) {
  const std::string a_ip = a().ip;
  const auto post = [&](std::string_view path, const std::string& body, bool streamed) {
    std::vector<std::string> pieces;
    std::string head = "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + a_ip + "\r\n";
    if (!streamed) {
      pieces.push_back(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    } else {
      pieces.push_back(head + "Transfer-Encoding: chunked\r\n\r\n");
      for (std::size_t at = 0; at < body.size(); at += 16 * 1024)
        pieces.push_back(chunk_of(std::string_view(body).substr(at, 16 * 1024)));
      pieces.push_back("0\r\n\r\n");
    }
    std::string reply;
    EXPECT_TRUE(run_on(c(), [&] { reply = exchange_from(c().ip, a_ip, pieces); }));
    return reply;
  };
  const std::string challenge = R"({"challenge":"c","sourceDeviceId":"stranger","targetIp":")" +
                                a_ip + R"(","timestamp":1})";
  const std::string padded = challenge + std::string(64 * 1024 - challenge.size(), ' ');
  for (const std::string& body : {std::string("{}"), challenge, padded}) {
    const std::string declared = post("/api/v1/auth", body, false);
    ASSERT_TRUE(declared.starts_with("HTTP/1.1 4")) << declared;
    EXPECT_EQ(reply_body(post("/api/v1/auth", body, true)), reply_body(declared))
        << body.substr(0, 30);
  }
  // One byte past 64 KiB, streamed: refused by what arrived, with the envelope.
  const std::string refused = post("/api/v1/auth", padded + " ", true);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 ")) << refused;
  EXPECT_EQ(parse_json(reply_body(refused)).value_or(Json()).value("message", ""),
            "request body too large");

  // A streamed pairing request reaches the user with the device it names.
  auto events = app_->bridge().events();
  ASSERT_TRUE(events) << events.error();
  std::string paired;
  std::jthread asking([&] {
    paired = post("/api/v1/pair", R"({"device":{"id":"streamer","name":"S"}})", true);
  });
  const auto prompt = (*events)->wait_for_event("pair-request-received", 20s);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->at("device").at("id"), "streamer");
  ASSERT_TRUE(app_->bridge().send(
      "pair-response-" + prompt->at("requestId").get<std::string>(),
      Json::array({Json{{"accepted", false}}})));
  asking.join();
  EXPECT_TRUE(paired.starts_with("HTTP/1.1 403 ")) << paired;
  EXPECT_TRUE(app_->running()) << app_->output();
}

TEST_F(HostileHostLab, StreamedUploadsCountWhatArrivedAndNoAddressTakesTheWholeBudget) {
  // B and C are bound to A; C also answers on another address.
  app_->stop();
  ASSERT_TRUE(app_->seed([&](db::Connection& db) -> Status {
    for (const auto& [id, ip] : {std::pair{"dev-b", b().ip}, std::pair{"dev-c", c().ip}}) {
      if (auto stored = db::upsert_device(
              db, Json{{"id", id}, {"name", id}, {"ip", ip}, {"port", 38888}, {"status", "online"}});
          !stored) {
        return stored;
      }
    }
    return {};
  }));
  ASSERT_TRUE(app_->start()) << app_->output();
  ASSERT_TRUE(app_->wait_until_peer_service_answers()) << app_->output();
  const std::string other_c = "10.231.1.100";
  const auto added =
      os::run_process({"ip", "-n", c().netns, "addr", "add", other_c + "/24", "dev", "eth0"});
  ASSERT_TRUE(added && added->exit_code == 0);
  ASSERT_TRUE(heartbeat_from_b()) << app_->output();

  const auto chunk_head = [&](const std::string& device, int i, std::string_view framing) {
    return "POST /api/v1/files/chunk HTTP/1.1\r\nHost: " + a().ip +
           "\r\nX-Source-Device-Id: " + device + "\r\nX-Transfer-Id: t-" + device + "-" +
           std::to_string(i) + "\r\n" + std::string(framing) + "\r\n";
  };
  // Opens a connection from `source` on `host`, sends `head` and gives the first answer bytes
  // (the socket stays open in `held`).
  std::vector<os::Socket> held;
  const auto open_with = [&](const LabHost& host, const std::string& source,
                             const std::string& head) {
    std::string answer;
    EXPECT_TRUE(run_on(host, [&] {
      auto socket = connect_from(source, a().ip, kPeerPort);
      if (!socket || !socket->send_all(head)) return;
      char buffer[1024];
      auto got = socket->receive_within(buffer, 10s);
      if (got) answer.assign(buffer, *got);
      held.push_back(std::move(*socket));
    }));
    return answer;
  };

  // Twelve streamed uploads from C, each announcing a 20 MiB chunk and sending 64 KiB of it.
  const std::string streamed_start =
      "1400000\r\n" + std::string(64 * 1024, 's');
  ASSERT_TRUE(run_on(c(), [&] {
    for (int i = 0; i < 12; ++i) {
      auto socket = connect_from(c().ip, a().ip, kPeerPort);
      ASSERT_TRUE(socket);
      ASSERT_TRUE(socket->send_all(chunk_head("dev-c", i, "Transfer-Encoding: chunked\r\n") +
                                   streamed_start));
      held.push_back(std::move(*socket));
    }
  }));
  // They hold what arrived, not 20 MiB each: a 20 MiB body from B still fits.
  const std::string large = "Content-Length: 20971520\r\nExpect: 100-continue\r\n";
  EXPECT_TRUE(open_with(b(), b().ip, chunk_head("dev-b", 0, large))
                  .starts_with("HTTP/1.1 100 Continue"));

  // One address holds at most half the budget: six declared 20 MiB bodies, not a seventh, which
  // is told why in the reply envelope.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(open_with(c(), other_c, chunk_head("dev-c", 100 + i, large))
                    .starts_with("HTTP/1.1 100 Continue"))
        << i;
  }
  std::string refused;
  ASSERT_TRUE(run_on(c(), [&] {
    refused = exchange_from(other_c, a().ip, {chunk_head("dev-c", 200, large)});
  }));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 429 ")) << refused;
  EXPECT_EQ(parse_json(reply_body(refused)).value_or(Json()).value("code", ""), "RATE_LIMITED")
      << refused;
  // Others are still served.
  EXPECT_TRUE(open_with(b(), b().ip, chunk_head("dev-b", 1, large))
                  .starts_with("HTTP/1.1 100 Continue"));
  held.clear();
  EXPECT_TRUE(heartbeat_from_b());
  EXPECT_TRUE(app_->running()) << app_->output();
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
