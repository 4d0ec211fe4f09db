// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "http_server/service.h"
#include "transport/request_reader.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::http {

// A service context over a fresh AppState: this device is "device-self", one device
// ("device-a", stored at 10.0.0.2) is bound, and the LAN address is 192.168.1.20.
class ServiceTest : public ::testing::Test {
 protected:
  static std::vector<Json> bound_devices() {
    return {Json{{"id", "device-a"}, {"ip", "10.0.0.2"}, {"port", 38888}}};
  }

  static discovery::AddressFacts fixed_addresses() {
    return {[] {
              return Result<std::vector<discovery::NetworkInterface>>(
                  std::vector<discovery::NetworkInterface>{
                      {"lo", {127, 0, 0, 1}, {255, 0, 0, 0}, std::nullopt},
                      {"eth0", {192, 168, 1, 20}, {255, 255, 255, 0}, std::nullopt}});
            },
            [] { return std::optional<os::Ipv4Address>(); }};
  }

  // A request as the parser would hand it over.
  static HttpRequest request(std::string_view head, std::string peer_ip = "10.0.0.2") {
    HttpRequest parsed = parse_head(head);
    parsed.peer_ip = std::move(peer_ip);
    return parsed;
  }

  testing::TempDir dir;
  std::unique_ptr<AppState> state =
      testing::make_app_state(dir, "device-self", "Studio", bound_devices());
  ServiceContext service{*state, fixed_addresses()};
};

}  // namespace ombrelin::http
