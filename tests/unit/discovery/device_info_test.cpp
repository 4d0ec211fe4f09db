// SPDX-License-Identifier: MIT
#include "discovery/device_info.h"

#include <gtest/gtest.h>

#include "config/build_config.h"
#include "unit/support/test_app_state.h"

namespace ombrelin::discovery {
namespace {

using os::Ipv4Address;

// Pins how this machine describes itself: firmware text becomes a model and a desktop or laptop
// type, the computer name falls back step by step, and a JSON answer joins these with the
// application state and the address facts. The parsers run over tables of raw input in which
// std::nullopt stands for a source that gave nothing. The fixture supplies fixed interfaces and a
// fixed probe answer, so the addresses in the JSON do not depend on the host. Model, type and
// computer name do depend on it and are compared with the process's own values.
TEST(DeviceFacts, ModelFromFirmware) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "Linux PC"},
      {"\n\n  \n", "Linux PC"},
      {"", "Linux PC"},
      {"  ThinkPad X1 Carbon Gen 9\n", "ThinkPad X1 Carbon Gen 9"},
      {"Mod\xFF"
       "el\n",
       "Linux PC"},  // not UTF-8
      {"Präzision 5\n", "Präzision 5"},
  };
  for (const auto& [raw, model] : cases) {
    EXPECT_EQ(model_from_dmi(raw), model) << raw.value_or("(none)");
  }
}

TEST(DeviceFacts, ChassisCodes) {
  // One laptop code among several is enough: "{3, 31}" gives a laptop although 3 alone gives a
  // desktop. Input without a usable code ends as a desktop.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "desktop_windows"},
      {"3\n", "desktop_windows"},
      {"{3}", "desktop_windows"},
      {"10\n", "laptop_windows"},
      {"9", "laptop_windows"},
      {"{3, 31}", "laptop_windows"},
      {"33", "desktop_windows"},
      {"99999999999 8", "laptop_windows"},  // a number too large is skipped, not fatal
      {"4294967304", "desktop_windows"},    // 2^32 + 8 does not wrap to 8
      {"\xFF"
       "10",
       "desktop_windows"},  // not UTF-8
      {"", "desktop_windows"},
  };
  for (const auto& [raw, type] : cases) {
    EXPECT_EQ(device_type_from_chassis(raw), type) << raw.value_or("(none)");
  }
}

TEST(DeviceFacts, ComputedOnceAndNamedLinux) {
  const DeviceFacts& first = *DEVICE_FACTS;
  // Equal addresses show that both accesses reach one stored object, not two equal copies.
  EXPECT_EQ(&first, &*DEVICE_FACTS);
  EXPECT_EQ(DEVICE_FACTS->os, "Linux");
  EXPECT_FALSE(DEVICE_FACTS->model.empty());
  EXPECT_TRUE(DEVICE_FACTS->device_type == "desktop_windows" ||
              DEVICE_FACTS->device_type == "laptop_windows");
}

TEST(ComputerName, Fallbacks) {
  EXPECT_EQ(computer_name_from("studio", "ignored"), "studio");
  // The first argument is repaired, its bad byte becoming U+FFFD (EF BF BD); the same byte in the
  // second argument makes that source unusable, and the fixed name is taken.
  EXPECT_EQ(computer_name_from("bad\xFF", std::nullopt), "bad\xEF\xBF\xBD");
  EXPECT_EQ(computer_name_from(std::nullopt, "from-env"), "from-env");
  EXPECT_EQ(computer_name_from("", "from-env"), "from-env");
  EXPECT_EQ(computer_name_from(std::nullopt, "bad\xFF"), "Linux Device");
  EXPECT_EQ(computer_name_from(std::nullopt, std::nullopt), "Linux Device");
  EXPECT_FALSE(computer_name().empty());
}

class DeviceInfoTest : public ::testing::Test {
 protected:
  // Must stay above state, whose initializer already uses it.
  testing::TempDir dir;
  std::unique_ptr<AppState> state = testing::make_app_state(dir, "device-self", "Studio");
  AddressFacts facts{
      [] {
        return Result<std::vector<NetworkInterface>>(std::vector<NetworkInterface>{
            {"lo", {127, 0, 0, 1}, {255, 0, 0, 0}, std::nullopt},
            {"eth0", {192, 168, 1, 20}, {255, 255, 255, 0}, Ipv4Address{192, 168, 1, 255}},
            {"wlan0", {10, 0, 0, 7}, {255, 0, 0, 0}, Ipv4Address{10, 255, 255, 255}}});
      },
      [] {
        return std::optional<Ipv4Address>(Ipv4Address{10, 0, 0, 7});
      }};
};

TEST_F(DeviceInfoTest, AllMembersInKeyOrder) {
  state->f2f_active = true;
  const Json info = device_info_json(*state, facts);
  const Json& data = info.at("data");
  EXPECT_EQ(data.at("f2fActive"), true);
  EXPECT_EQ(data.at("id"), "device-self");
  EXPECT_EQ(data.at("ip"), "10.0.0.7");
  EXPECT_EQ(data.at("ips"), (Json{"10.0.0.7", "192.168.1.20"}));
  // Thirteen digits: a present-day Unix time in seconds has only ten and would fail here.
  EXPECT_GT(data.at("lastSeen").get<std::int64_t>(), 1'700'000'000'000);
  EXPECT_EQ(data.at("model"), DEVICE_FACTS->model);
  EXPECT_EQ(data.at("name"), "Studio");
  EXPECT_EQ(data.at("platform"), "Linux");
  EXPECT_EQ(data.at("port"), 38888);
  EXPECT_EQ(data.at("status"), "online");
  EXPECT_EQ(data.at("type"), DEVICE_FACTS->device_type);
  EXPECT_EQ(data.at("version"), build::kAppVersion);
  // With the twelve lookups above, the count makes the member list exact: an added member fails
  // here, a missing one at its at().
  EXPECT_EQ(data.size(), 12u);

  // Looking members up by key says nothing of their order, so the start and end of the serialized
  // text are checked as well.
  const std::string text = to_json_text(info);
  EXPECT_TRUE(text.starts_with(R"({"data":{"f2fActive":true,"id":"device-self","ip":"10.0.0.7",)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(},"service":"ombrelin","success":true})")) << text;
}

TEST_F(DeviceInfoTest, EmptyNameStaysEmptyAndPoisonedNameGivesTheComputerName) {
  {
    // The inner block ends the write guard's life before device_info_json needs the same name.
    auto name = state->device_name.write();
    ASSERT_TRUE(name);
    **name = "";
  }
  EXPECT_EQ(device_info_json(*state, facts)["data"]["name"], "");

  testing::poison([&] { return state->device_name.write(); });
  EXPECT_EQ(device_display_name(*state), computer_name());
}

TEST_F(DeviceInfoTest, DropIpsField) {
  Json info = device_info_json(*state, facts);
  drop_ips_field(info["data"]);
  EXPECT_FALSE(info["data"].contains("ips"));
  EXPECT_EQ(info["data"].size(), 11u);
  // A value that is not an object must come through unchanged instead of raising an error.
  Json not_an_object = "text";
  drop_ips_field(not_an_object);
  EXPECT_EQ(not_an_object, "text");
}

}  // namespace
}  // namespace ombrelin::discovery
