// SPDX-License-Identifier: MIT
// The scan's pure parts; the scan itself sends broadcasts and runs only in the lab.
#include "discovery/lan_scan.h"

#include <gtest/gtest.h>

namespace ombrelin::discovery {
namespace {

using os::Ipv4Address;
using os::NetworkInterface;

// Covers the scan's decisions without any network traffic: which broadcast addresses and hosts to
// ask, which UDP replies and HTTP answers become devices, and how both lists are merged.
// Interfaces are built by hand and answers are literal text or JSON, so each expected result
// follows from the input alone. The tests follow the path of a scan: choose targets, turn answers
// into items under the caps, read HTTP bodies, then merge. The own device id is passed in wherever
// the scan must not find itself.
NetworkInterface adapter(std::string name, Ipv4Address address, Ipv4Address mask,
                         std::optional<Ipv4Address> broadcast = std::nullopt) {
  return NetworkInterface{std::move(name), address, mask, broadcast};
}

constexpr Ipv4Address k24 = {255, 255, 255, 0};

TEST(UdpTargets, BroadcastsOfEachUsableInterface) {
  struct Case {
    std::vector<NetworkInterface> interfaces;
    std::vector<std::string> targets;  // in byte order
  };
  const Case cases[] = {
      {{adapter("wlan0", {192, 168, 1, 23}, k24, Ipv4Address{192, 168, 1, 255})},
       {"192.168.1.255", "192.168.255.255", "255.255.255.255"}},
      {{adapter("eth0", {10, 0, 5, 7}, {255, 255, 0, 0}, Ipv4Address{10, 0, 255, 255})},
       {"10.0.255.255", "10.0.5.255", "255.255.255.255"}},
      {{adapter("eth0", {172, 20, 1, 2}, k24)},
       {"172.20.1.255", "172.20.255.255", "255.255.255.255"}},
      {{adapter("eth0", {172, 32, 1, 2}, k24)}, {"172.32.1.255", "255.255.255.255"}},
      {{adapter("docker0", {172, 17, 0, 1}, k24), adapter("lo", {127, 0, 0, 1}, {255, 0, 0, 0})},
       {"255.255.255.255"}},
      {{}, {"255.255.255.255"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(udp_targets(c.interfaces), c.targets);
  }
}

TEST(ProbeHosts, OwnPrivateSubnetAtMostItsSlash24) {
  const auto wlan = adapter("wlan0", {192, 168, 1, 23}, k24);
  auto hosts = probe_hosts({wlan});
  // 256 addresses less the network address, the broadcast address and the own address leave 253.
  ASSERT_EQ(hosts.size(), 253U);
  EXPECT_EQ(std::ranges::count(hosts, "192.168.1.23"), 0);
  EXPECT_EQ(std::ranges::count(hosts, "192.168.1.1"), 1);
  EXPECT_EQ(std::ranges::count(hosts, "192.168.1.254"), 1);
  EXPECT_EQ(std::ranges::count(hosts, "192.168.1.0"), 0);
  EXPECT_EQ(std::ranges::count(hosts, "192.168.1.255"), 0);

  struct Case {
    NetworkInterface interface;
    std::size_t count;
    std::string first;
    std::string last;
  };
  const Case cases[] = {
      // A /16 is swept only within the own /24.
      {adapter("eth0", {10, 4, 9, 20}, {255, 255, 0, 0}), 253, "10.4.9.1", "10.4.9.254"},
      // A /26 only within itself.
      {adapter("eth0", {172, 16, 0, 70}, {255, 255, 255, 192}), 61, "172.16.0.65", "172.16.0.126"},
      {adapter("eth0", {10, 0, 0, 2}, {255, 255, 255, 254}), 0, "", ""},
      // Public, shared and link-local networks are never swept.
      {adapter("eth0", {203, 0, 113, 9}, k24), 0, "", ""},
      {adapter("eth0", {100, 64, 1, 2}, k24), 0, "", ""},
      {adapter("eth0", {169, 254, 3, 4}, {255, 255, 0, 0}), 0, "", ""},
      {adapter("eth0", {172, 32, 1, 2}, k24), 0, "", ""},
      {adapter("tun0", {10, 8, 0, 2}, k24), 0, "", ""},
  };
  for (const Case& c : cases) {
    hosts = probe_hosts({c.interface});
    ASSERT_EQ(hosts.size(), c.count) << os::dotted(c.interface.address);
    // first and last are empty in these rows, so there is nothing to look for.
    if (c.count == 0) continue;
    EXPECT_TRUE(std::ranges::count(hosts, c.first) == 1 && std::ranges::count(hosts, c.last) == 1);
  }
  // Two interfaces on one network share their hosts; each one's own address is left out only
  // for that interface.
  hosts = probe_hosts({wlan, adapter("eth0", {192, 168, 1, 24}, k24)});
  // .23 comes in through eth0 and .24 through wlan0, so all 254 hosts of the /24 are present, each
  // once.
  EXPECT_EQ(hosts.size(), 254U);
}

TEST(ScanItems, FromUdpReplies) {
  const std::string own = "device-own";
  const auto item = item_from_udp_reply(
      R"({"device":{"id":"device-b","name":"B","ip":"1.2.3.4","isF2fActive":true},"type":"OMBRELIN_RESPONSE"})",
      "10.0.0.9", own);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->at("ip"), "10.0.0.9");
  // The reply carried only "isF2fActive"; the item has to hold the flag under both names.
  EXPECT_EQ(item->at("f2fActive"), true);
  EXPECT_EQ(item->at("isF2fActive"), true);
  EXPECT_EQ(item->at("name"), "B");

  // A numeric "id" rejects the reply even with a good "deviceId" beside it: the second key helps
  // only when the first is absent. The type is compared with its case, and text that is not JSON
  // is dropped quietly.
  const std::string rejected[] = {
      R"({"device":{"id":"device-own"},"type":"OMBRELIN_RESPONSE"})",
      R"({"device":{"id":""},"type":"OMBRELIN_RESPONSE"})",
      R"({"device":{"id":7,"deviceId":"device-b"},"type":"OMBRELIN_RESPONSE"})",
      R"({"device":"device-b","type":"OMBRELIN_RESPONSE"})",
      R"({"type":"OMBRELIN_RESPONSE"})",
      R"({"device":{"id":"device-b"},"type":"ombrelin_response"})",
      "OMBRELIN_DISCOVER",
  };
  for (const auto& reply : rejected) {
    EXPECT_FALSE(item_from_udp_reply(reply, "10.0.0.9", own)) << reply;
  }
  // "deviceId" stands in for a missing "id"; the "f2fActive" member wins over "isF2fActive".
  const auto by_device_id = item_from_udp_reply(
      R"({"device":{"deviceId":"device-c","f2fActive":"yes","isF2fActive":true},"type":"OMBRELIN_RESPONSE"})",
      "10.0.0.8", own);
  ASSERT_TRUE(by_device_id);
  // The text "yes" is not the boolean true, and being present it still keeps "isF2fActive" from
  // being read.
  EXPECT_EQ(by_device_id->at("f2fActive"), false);
}

TEST(ScanItems, FromProbeAnswers) {
  const std::string own = "device-own";
  // Wraps the data in the envelope of a genuine answer, so a rejected row built with it fails
  // because of its data.
  auto answer = [](Json data) {
    return Json{{"data", std::move(data)}, {"service", "ombrelin"}, {"success", true}};
  };
  const auto item =
      item_from_probe_answer(answer({{"deviceId", "x"}, {"name", "C"}}), "10.0.0.7", own);
  ASSERT_TRUE(item);
  // Unlike in UDP replies, "deviceId" is not used here; without an "id" one is made from the
  // address.
  EXPECT_EQ(item->at("id"), "device-10.0.0.7");
  EXPECT_EQ(item->at("ip"), "10.0.0.7");
  EXPECT_EQ(item->at("f2fActive"), false);

  // An answer needs a name that is not empty, a service of "ombrelin" and an id other than the own
  // one. A device that is otherwise complete is still refused under another service.
  const Json rejected[] = {
      answer({{"id", "device-c"}, {"name", ""}}),
      answer({{"id", "device-c"}}),
      answer({{"id", "device-own"}, {"name", "Me"}}),
      answer(Json::object()),
      Json{{"data", {{"id", "device-c"}, {"name", "C"}}}, {"service", "other"}},
      Json{{"code", "ROUTE_NOT_FOUND"}, {"service", "ombrelin"}, {"success", false}},
      Json::array(),
  };
  for (const Json& r : rejected) {
    EXPECT_FALSE(item_from_probe_answer(r, "10.0.0.7", own)) << r.dump();
  }
}

// A reply with just enough in it to be accepted, so that only the id and the source address decide
// in the tests below.
std::string reply_of(std::string_view id) {
  return to_json_text(Json{{"device", {{"id", id}, {"name", "N"}}}, {"type", "OMBRELIN_RESPONSE"}});
}

TEST(UdpReplies, FirstReplyOfEachIdWithCapsPerSourceAndInAll) {
  UdpReplies replies;
  replies.take(reply_of("device-b"), "10.0.0.2", "device-own");
  replies.take(reply_of("device-b"), "10.0.0.9", "device-own");  // a later reply loses
  replies.take(reply_of("device-own"), "10.0.0.1", "device-own");
  replies.take("garbage", "10.0.0.3", "device-own");
  // One host making up ids keeps only a few of them.
  for (int i = 0; i < 100; ++i) {
    replies.take(reply_of("device-fake-" + std::to_string(i)), "10.0.0.66", "device-own");
  }
  auto items = replies.items();
  ASSERT_EQ(items.size(), 1 + UdpReplies::kPerSource);
  EXPECT_EQ(items[0].at("ip"), "10.0.0.2");
  // Items keep the order of arrival, so the made-up ids that stay are the earliest ones.
  EXPECT_EQ(items[1].at("id"), "device-fake-0");

  // Many sources together stop at the overall cap.
  UdpReplies crowd;
  // Every reply has a source of its own, so the cap per source never applies and only the overall
  // one can stop the list. Dividing by 250 keeps the last number in range: i = 251 gives 10.0.1.1.
  for (std::size_t i = 0; i < UdpReplies::kInAll + 50; ++i) {
    crowd.take(reply_of("device-" + std::to_string(i)),
               "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), "device-own");
  }
  EXPECT_EQ(crowd.items().size(), UdpReplies::kInAll);
}

TEST(ResponseBody, ParsesJsonWhateverTheStatus) {
  struct Case {
    std::string raw;
    std::optional<Json> body;
  };
  // Content-Length cuts the body, so "{}garbage" is read as {}; without it the rest of the text is
  // the body. Chunks are joined before parsing. A head without its closing blank line, or a body
  // that is not JSON, gives no value.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}", Json{{"a", 1}}},
      {"HTTP/1.1 404 Not Found\r\n\r\n{\"code\":\"X\"}", Json{{"code", "X"}}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}garbage", Json::object()},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n",
       Json{{"a", 1}}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n", std::nullopt},
      {"HTTP/1.1 404 Not Found\r\n\r\n<html></html>", std::nullopt},
  };
  for (const Case& c : cases) {
    auto body = response_body_json(c.raw);
    EXPECT_EQ(body.has_value(), c.body.has_value()) << c.raw;
    // Both must hold a value before either is dereferenced; a mismatch was already reported above,
    // and EXPECT does not stop the test.
    if (body && c.body) {
      EXPECT_EQ(*body, *c.body);
    }
  }
}

TEST(MergeScanResults, OneItemPerDeviceUdpFirst) {
  const Json udp_b = {{"id", "device-b"},
                      {"ip", "10.0.0.2"},
                      {"f2fActive", false},
                      {"isF2fActive", false},
                      {"ips", Json::array()}};
  const Json udp_c = {
      {"id", "device-c"}, {"ip", "10.0.0.3"}, {"f2fActive", false}, {"isF2fActive", false}};
  const Json probe_b = {
      {"id", "device-b"}, {"ip", "10.0.0.20"}, {"f2fActive", true}, {"isF2fActive", true}};
  const Json probe_at_c = {{"id", "device-other"}, {"ip", "10.0.0.3"}};
  const Json probe_d = {{"id", "device-d"}, {"ip", "10.0.0.4"}};
  const Json probe_d_again = {{"id", "device-d"}, {"ip", "10.0.0.5"}};
  const Json probe_own = {{"id", "device-own"}, {"ip", "10.0.0.1"}};
  const Json probe_no_id = {{"name", "?"}};

  const auto merged = merge_scan_results(
      {udp_b, udp_c}, {probe_b, probe_at_c, probe_d, probe_d_again, probe_own, probe_no_id},
      "device-own");
  ASSERT_EQ(merged.size(), 4U);
  EXPECT_EQ(merged[0].at("id"), "device-b");
  EXPECT_EQ(merged[0].at("ip"), "10.0.0.2");   // the UDP address stays
  EXPECT_EQ(merged[0].at("f2fActive"), true);  // either method seeing face-to-face is enough
  EXPECT_EQ(merged[0].at("isF2fActive"), true);
  // Members that only the UDP item has must survive the merge with the probe's item.
  EXPECT_TRUE(merged[0].contains("ips"));
  EXPECT_EQ(merged[1].at("id"), "device-c");
  EXPECT_EQ(merged[2].at("id"), "device-d");
  EXPECT_EQ(merged[2].at("ip"), "10.0.0.4");
  // Without an id there is nothing to match it by, so it is passed on unchanged.
  EXPECT_EQ(merged[3], probe_no_id);
}

}  // namespace
}  // namespace ombrelin::discovery
