// SPDX-License-Identifier: MIT
// The peer service as other devices on the LAN see it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "lab/two_host_lab.h"

namespace ombrelin::lab {
namespace {

// Starts the program on host 0 of a two-host lab and checks from host 1 what its peer service
// answers over HTTP. Requests pass through get_from_peer, which enters the client's namespace and
// retries until some reply arrives. The first test compares replies with the server's own
// database; the second holds many idle connections open and then asks again.
class PeerServiceLab : public TwoHostLab {
 protected:
  void SetUp() override {
    TwoHostLab::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check network_ would be used before it is set.
    if (IsSkipped() || HasFatalFailure()) return;
    server_.emplace(network_->host(0), dir_ / "a");
    ASSERT_TRUE(server_->start()) << server_->output();
  }

  const LabHost& server_host() const { return network_->host(0); }
  const LabHost& client_host() const { return network_->host(1); }

  // A GET of the server's peer service, sent from the other host; retried while the service is
  // still coming up.
  Result<HttpResponse> get_from_peer(std::string_view path) {
    Result<HttpResponse> response = fail("not sent");
    // Any HTTP reply ends the loop, a 404 included; only a failed exchange is tried again, up to
    // 50 times with 100 ms between tries. A failure to run on the client host is returned at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const Status ran =
          run_on(client_host(), [&] { response = peer_get(server_host().ip, kPeerPort, path); });
      if (!ran) return ran.failure();
      if (response) return response;
      std::this_thread::sleep_for(100ms);
    }
    return response;
  }

  std::string stored_device_id() const {
    return server_->stored("SELECT value FROM settings WHERE key = 'deviceId'");
  }

  std::optional<Instance> server_;
};

TEST_F(PeerServiceLab, AnotherHostReadsDeviceInformationAndHeartbeat) {
  auto info = get_from_peer("/api/v1/info");
  ASSERT_TRUE(info) << info.error() << server_->output();
  EXPECT_EQ(info->status, 200);
  const auto body = parse_json(info->body);
  ASSERT_TRUE(body) << info->body;
  EXPECT_EQ(body->at("service"), "ombrelin");
  EXPECT_EQ(body->at("success"), true);
  const Json& device = body->at("data");
  EXPECT_EQ(device.at("id"), stored_device_id());
  EXPECT_EQ(device.at("ip"), server_host().ip);
  EXPECT_EQ(device.at("port"), kPeerPort);
  EXPECT_EQ(device.at("platform"), "Linux");
  EXPECT_FALSE(device.contains("ips"));
  // Compact, with members in byte order.
  EXPECT_EQ(info->body, to_json_text(*body));

  auto heartbeat = get_from_peer("/api/v1/heartbeat");
  ASSERT_TRUE(heartbeat) << heartbeat.error();
  EXPECT_EQ(heartbeat->status, 200);
  const auto beat = parse_json(heartbeat->body);
  ASSERT_TRUE(beat) << heartbeat->body;
  EXPECT_EQ(beat->at("data").at("deviceId"), stored_device_id());
  EXPECT_EQ(beat->at("data").at("status"), "online");

  auto missing = get_from_peer("/api/v1/nothing-here");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(PeerServiceLab, AFloodOfConnectionsLeavesItAliveAndAnswering) {
  // Waits until the service listens, since connections made earlier would be refused and the flood
  // would test nothing.
  ASSERT_TRUE(get_from_peer("/api/v1/heartbeat")) << server_->output();

  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // The flood's sockets belong to this test process, so its soft limit must allow about 2000
  // descriptors. It is set to 8192, or to the hard limit where that is lower, and stays so after
  // the test.
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &files);

  // Two thousand connections at once, each holding its socket open without a request.
  constexpr int kConnections = 2000;
  std::vector<os::Socket> flood;
  int connected = 0;
  ASSERT_TRUE(run_on(client_host(), [&] {
    for (int i = 0; i < kConnections; ++i) {
      auto socket = os::connect_tcp(server_host().ip, kPeerPort, 2s);
      if (!socket) continue;
      ++connected;
      // Moving the socket out of the lambda keeps it open until flood.clear(), so the running()
      // check below sees the server under the full load.
      flood.push_back(std::move(*socket));
    }
  }));
  EXPECT_GT(connected, 0);
  EXPECT_TRUE(server_->running()) << server_->output();

  flood.clear();
  auto after = get_from_peer("/api/v1/heartbeat");
  ASSERT_TRUE(after) << after.error() << server_->output();
  EXPECT_EQ(after->status, 200);
  EXPECT_TRUE(server_->running());
}

}  // namespace
}  // namespace ombrelin::lab
