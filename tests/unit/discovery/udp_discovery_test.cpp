// SPDX-License-Identifier: MIT
#include "discovery/udp_discovery.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "unit/support/test_app_state.h"

namespace ombrelin::discovery {
namespace {

using namespace std::string_literals;
using os::Ipv4Address;
using os::NetworkInterface;

// Covers both ends of UDP discovery: which datagrams count as a request, which senders may be
// answered, what the responder sends back, and what a searching device sends out. The rules are
// checked as plain tables. The responder runs on its own thread with real loopback sockets, and
// silence is seen as a client's receive time-out. Address facts pass through a cache on their way
// to the responder, and a counter behind the cache shows how often the system was really asked.
TEST(DiscoverRequest, ClassifiesDatagrams) {
  struct Case {
    std::string bytes;
    bool request;
  };
  // Outer NULs are stripped first and outer white space second, once each, which is why a NUL
  // behind a space stays and spoils the match. Literals with NULs need the s suffix, or they would
  // end at the first one. A JSON request may have further keys, but its type must be exactly
  // "discover" and nothing may follow the object.
  const Case cases[] = {
      {"OMBRELIN_DISCOVER", true},
      {"   OMBRELIN_DISCOVER\r\n", true},
      {"OMBRELIN_DISCOVER\0\0\0"s, true},
      {"\0\0OMBRELIN_DISCOVER"s, true},
      {" \0OMBRELIN_DISCOVER"s, false},  // the space shields the NUL
      {"ombrelin_discover", false},
      {"OMBRELIN_DISCOVERX", false},
      {"OMBRELIN_DISCOVER.", false},
      {R"({"type":"discover"})", true},
      {R"({"type":"discover","from":"x","n":1})", true},
      {" {\"type\": \"discover\"}\n", true},
      {R"({"type":"Discover"})", false},
      {R"({"type":1})", false},
      {R"({"kind":"discover"})", false},
      {R"(["discover"])", false},
      {R"({"type":"discover"} trailing)", false},
      {R"({"type":"discover"}{})", false},
      {"", false},
      {"\xff\xfe", false},
  };
  for (const Case& c : cases) {
    // PrintToString shows NULs and invalid bytes as escapes, so a failing row can be told from its
    // neighbours.
    EXPECT_EQ(is_discover_request(c.bytes), c.request) << ::testing::PrintToString(c.bytes);
  }
}

TEST(DiscoverRequest, JsonPayloadIsNineteenBytes) {
  EXPECT_EQ(discover_json_payload(), R"({"type":"discover"})");
  EXPECT_EQ(discover_json_payload().size(), 19U);
}

TEST(AnswerableSource, RefusesPortZeroBroadcastAndMulticast) {
  const std::vector<NetworkInterface> interfaces = {
      {"eth0", {192, 168, 1, 23}, {255, 255, 255, 0}, Ipv4Address{192, 168, 1, 255}},
      {"wlan0", {10, 0, 5, 7}, {255, 255, 0, 0}, std::nullopt},
  };
  struct Case {
    Ipv4Address address;
    std::uint16_t port;
    bool answered;
  };
  const Case cases[] = {
      {{192, 168, 1, 40}, 50000, true},   {{127, 0, 0, 1}, 50000, true},
      {{192, 168, 1, 40}, 0, false},      {{255, 255, 255, 255}, 50000, false},
      {{192, 168, 1, 255}, 50000, false},  // the interface's broadcast
      {{10, 0, 255, 255}, 50000, false},   // computed from the /16 mask
      {{224, 0, 0, 251}, 5353, false},    {{239, 255, 255, 250}, 1900, false},
      {{240, 0, 0, 1}, 50000, false},     {{0, 0, 0, 0}, 50000, false},
      {{10, 0, 254, 255}, 50000, true},  // a host of the /16
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answerable_source({c.address, c.port}, interfaces), c.answered)
        << os::dotted(c.address) << ":" << c.port;
  }
}

class Responder : public ::testing::Test {
 protected:
  // The server socket has to be in place before the thread starts, since the thread works on
  // references to the fixture's members.
  void SetUp() override {
    state_ = testing::make_app_state(dir_, "device-self", "Self");
    ASSERT_TRUE(state_);
    AddressFacts system;
    system.interfaces = [this] {
      // Counts real enumerations, as distinct from questions the cache answers. It runs on
      // whichever thread asks, hence the atomic counter.
      ++enumerations_;
      return Result<std::vector<NetworkInterface>>(std::vector<NetworkInterface>{});
    };
    system.route_probe = [] { return std::optional<Ipv4Address>(); };
    // As the peer service keeps them, and hands them to the responder.
    facts_ = cached_address_facts(std::move(system), std::chrono::hours(1));
    // Port 0 lets the system choose a free port, so tests running side by side do not collide;
    // ask() reads the chosen one back.
    auto bound = os::UdpSocket::bind("127.0.0.1", 0);
    ASSERT_TRUE(bound) << bound.error();
    server_.emplace(std::move(*bound));
    thread_ = std::thread([this] { serve_discovery(*server_, *state_, facts_, stop_); });
  }
  // The flag is set before the shutdown, so a loop woken from its receive can see that it is to
  // end. The checks are needed because TearDown also runs after a SetUp that stopped half way.
  // Destroying a thread that was not joined would end the program.
  void TearDown() override {
    stop_ = true;
    if (server_) server_->shutdown();
    if (thread_.joinable()) thread_.join();
  }

  // What the responder sends back to a fresh client for `request`; nothing within 300 ms.
  std::optional<std::string> ask(std::string_view request) {
    // A new socket, and so a new port, for each question: a late reply to an earlier one cannot be
    // taken for this answer.
    auto client = os::UdpSocket::bind("127.0.0.1", 0);
    EXPECT_TRUE(client);
    EXPECT_TRUE(client->set_receive_timeout(std::chrono::milliseconds(300)));
    EXPECT_TRUE(client->send_to(request, {{127, 0, 0, 1}, server_->port()}));
    std::array<char, 4096> buffer{};
    auto got = client->receive_from(buffer);
    if (!got) return std::nullopt;
    // The reply must leave from the port that was asked.
    EXPECT_EQ(got->source.port, server_->port());
    return std::string(buffer.data(), got->size);
  }

  testing::TempDir dir_;
  std::unique_ptr<AppState> state_;
  AddressFacts facts_;
  std::atomic<int> enumerations_{0};
  std::optional<os::UdpSocket> server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Responder, AnswersBothFormsWithTheDeviceInformation) {
  for (const std::string_view request : {"OMBRELIN_DISCOVER", R"({"type":"discover","v":2})"}) {
    const auto reply = ask(request);
    ASSERT_TRUE(reply) << request;
    const auto parsed = parse_json(*reply);
    ASSERT_TRUE(parsed) << *reply;
    // Parsing and writing the reply again must give the same bytes, which holds only if it was
    // compact and in key order to begin with.
    EXPECT_EQ(*reply, to_json_text(*parsed));  // compact, keys in order
    EXPECT_EQ(parsed->at("type"), "OMBRELIN_RESPONSE");
    EXPECT_EQ(parsed->at("device").at("id"), "device-self");
    EXPECT_EQ(parsed->at("device").at("name"), "Self");
    EXPECT_TRUE(parsed->at("device").contains("ips"));
    EXPECT_EQ(parsed->at("device").at("f2fActive"), false);
  }
}

TEST_F(Responder, DatagramsAreAnsweredFromTheKeptAddressFacts) {
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(ask("OMBRELIN_DISCOVER"));
  // Three answers, one enumeration: the first request fills the cache and the other two are served
  // from it.
  EXPECT_EQ(enumerations_, 1);
}

TEST_F(Responder, StaysSilentForOtherDatagramsAndKeepsServing) {
  EXPECT_FALSE(ask("hello"));
  EXPECT_FALSE(ask(R"({"type":"DISCOVER"})"));
  // Asked last on purpose: an answer here shows that the two ignored datagrams did not end the
  // loop.
  EXPECT_TRUE(ask("OMBRELIN_DISCOVER"));
}

TEST(SendDiscover, SendsPlainThenJsonToEachTarget) {
  auto receiver = os::UdpSocket::bind("127.0.0.1", 0);
  ASSERT_TRUE(receiver);
  ASSERT_TRUE(receiver->set_receive_timeout(std::chrono::milliseconds(500)));
  auto sender = os::UdpSocket::bind("127.0.0.1", 0);
  ASSERT_TRUE(sender);
  // The middle target cannot be parsed and must be skipped without stopping the rest. The same
  // address appears twice to show that each entry is served, with no merging.
  send_discover({"127.0.0.1", "not an address", "127.0.0.1"}, R"({"type":"discover"})", *sender,
                receiver->port());
  std::vector<std::string> got;
  std::array<char, 256> buffer{};
  // Ends when 500 ms pass without a datagram, so surplus datagrams would be collected too and fail
  // the comparison.
  while (auto datagram = receiver->receive_from(buffer)) {
    got.emplace_back(buffer.data(), datagram->size);
  }
  const std::vector<std::string> expected = {"OMBRELIN_DISCOVER", R"({"type":"discover"})",
                                             "OMBRELIN_DISCOVER", R"({"type":"discover"})"};
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace ombrelin::discovery
