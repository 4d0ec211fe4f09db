// SPDX-License-Identifier: MIT
// The command channels of the running program, called through its bridge: stored data, settings,
// the own device, the fixed replies and the reset with its restart.
#include <gtest/gtest.h>

#include "config/build_config.h"
#include "lab/one_host_lab.h"
#include "unit/ipc/channel_names.h"

namespace ombrelin::lab {
namespace {

// Each test starts one program on a lab host and calls its channels through the bridge, so
// arguments and replies cross the real socket as JSON. Most calls go through a helper that unwraps
// the reply and records a failed call, while a few use the bridge directly because an error is an
// acceptable or expected answer. Some checks query the database instead, to see what was stored
// rather than what a channel reports. The reset helper runs last or midway, since it replaces the
// running program.
Json unsupported(std::string_view channel) {
  return Json{{"error", "unsupported channel: " + std::string(channel)}, {"success", false}};
}

class ChannelsLab : public OneHostLab {
 protected:
  void SetUp() override {
    OneHostLab::SetUp();
    // A skip or fatal failure in the base setup only returns from that function, so it has to be
    // checked here before the program is started.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(app().start()) << app().output();
  }

  BridgeClient& bridge() { return app().bridge(); }

  // The reply of a call that must succeed.
  Json reply(std::string_view channel, Json args = Json::array()) {
    // A failed call yields a plain string, so the caller's comparison fails too instead of reading
    // an empty result. ASSERT cannot be used here, as it needs a function returning void.
    auto outcome = bridge().invoke(channel, std::move(args));
    EXPECT_TRUE(outcome) << channel << ": " << outcome.error();
    return outcome ? *outcome : Json("the call failed");
  }

  // Calls reset-all-data and waits for the program to come back on a new bridge.
  void reset_and_wait_for_restart() {
    // The stream is opened before the reset because its closing is the sign that the old run has
    // ended. Polling for service without that wait could be answered by the old run.
    auto events = bridge().events();
    ASSERT_TRUE(events) << events.error();
    EXPECT_EQ(reply("reset-all-data"), kSuccess);
    ASSERT_TRUE((*events)->wait_closed(10s)) << "the old run ends its event stream";
    ASSERT_TRUE(app().wait_until_serving()) << app().output();
    EXPECT_TRUE(app().running()) << "restarted in place";
  }
};

TEST_F(ChannelsLab, EveryBuiltChannelAnswersAndNoNeighbouringNameDoes) {
  for (const std::string_view name : testing::kInvokeChannelNames) {
    // A firewall request would change the machine's firewall, which a test never does.
    if (name == "reset-all-data" || name == "request-firewall-permission") continue;
    // Sent as a raw request because many channels may reject an empty argument list; an "error"
    // answer still proves that the channel exists.
    const std::string body = to_json_text(Json{{"args", Json::array()}, {"channel", name}});
    auto response = bridge().request("POST", "/invoke", body);
    ASSERT_TRUE(response) << name << ": " << response.error();
    ASSERT_EQ(response->status, 200) << name;
    const auto answer = parse_json(response->body);
    ASSERT_TRUE(answer && (answer->contains("ok") || answer->contains("error")))
        << name << ": " << response->body;
    if (answer->contains("ok")) {
      EXPECT_NE(answer->at("ok"), unsupported(name)) << name;
    }
  }
  // An unserved name is still a successful call: the refusal arrives as the reply, under "ok".
  for (const std::string_view name : testing::kUnservedChannelNames) {
    EXPECT_EQ(reply(name, Json::array({"k"})), unsupported(name)) << name;
  }
  reset_and_wait_for_restart();
}

TEST_F(ChannelsLab, StoredDataSettingsAndTheOwnDevice) {
  // Key/values, with the own device name kept in step.
  EXPECT_EQ(reply("db:kv:get", {"chat-unread"}), Json(nullptr));
  ASSERT_EQ(reply("db:kv:set", {"chat-unread", R"({"d1":2})"}), Json(nullptr));
  EXPECT_EQ(reply("db:kv:get", {"chat-unread"}), R"({"d1":2})");
  ASSERT_EQ(reply("db:kv:set", {"deviceName", " Lab Box "}), Json(nullptr));
  const Json device = reply("get-current-device");
  // The spaces around the name survive, so it is stored untrimmed.
  EXPECT_EQ(device.at("name"), " Lab Box ");
  EXPECT_EQ(device.at("ip"), app().host().ip);
  EXPECT_EQ(device.at("port"), 38888);
  EXPECT_EQ(device.at("platform"), "Linux");
  EXPECT_TRUE(device.at("id").get<std::string>().starts_with("device-"));

  // Records go in through one channel and come back through another.
  ASSERT_EQ(
      reply("db:migrate:fromLocalStorage",
            {{{"devices", {{{"id", "device-peer"}, {"name", "Peer"}}}},
              {"chatMessages",
               {{"device-peer", {{{"id", "m1"}, {"deviceId", "device-peer"}, {"content", "hi"}}}}}},
              {"kv", {{"devices-migrated", "1"}}}}}),
      Json(nullptr));
  EXPECT_EQ(reply("db:devices:getAll")[0]["name"], "Peer");
  EXPECT_EQ(reply("db:chat:getAll")["device-peer"][0]["content"], "hi");
  EXPECT_EQ(reply("db:kv:get", {"devices-migrated"}), "1");
  ASSERT_EQ(reply("db:transfers:add", {{{"id", "t1"}, {"type", "text"}, {"content", "abc"}}}),
            Json(nullptr));
  // The record was added without a textId, so the program supplies it. Comparing with a fixed
  // string requires the id to be reproducible, not random.
  EXPECT_EQ(reply("db:transfers:getAll")[0]["textId"],
            "txt_ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Settings: stored text, the sealed personal key, the storage folder and the badge.
  EXPECT_EQ(reply("set-discovery-interval", {45}), kSuccess);
  // The number 45 reads back as the text "45".
  EXPECT_EQ(reply("db:kv:get", {"set-discovery-interval"}), "45");
  EXPECT_EQ(reply("set-e2e-enabled", {true}), kSuccess);
  EXPECT_EQ(reply("get-e2e-enabled"), true);
  EXPECT_EQ(reply("set-e2e-personal-key", {"lab phrase"}), kSuccess);
  EXPECT_EQ(reply("db:kv:get", {"set-e2e-personal-key"}), "lab phrase");
  // instr counts from 1 and gives 0 for no match: a plainly stored "lab phrase" would give 5.
  EXPECT_EQ(stored("SELECT instr(value, 'phrase') FROM settings "
                   "WHERE key = 'set-e2e-personal-key'"),
            "0");
  EXPECT_EQ(reply("set-storage-path", {"/srv/received"}), kSuccess);
  // Called on the bridge directly, since reply() would count the expected refusal as a failure.
  // The read that follows shows the earlier path was kept.
  const auto refused = bridge().invoke("set-storage-path", {"relative/folder"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid storage path: not an absolute folder path: relative/folder");
  EXPECT_EQ(reply("db:kv:get", {"storagePath"}), "/srv/received");
  ASSERT_EQ(reply("db:kv:set", {"set-badge-count", "3"}), Json(nullptr));
  EXPECT_EQ(reply("set-show-unread-badge", {true}), kSuccess);
  // The count stored as text "3" appears on the window as a number once the badge is enabled, and
  // becomes null when it is disabled.
  EXPECT_EQ(bridge().window("main")->at("badgeCount"), 3);
  EXPECT_EQ(reply("set-show-unread-badge", {false}), kSuccess);
  EXPECT_EQ(bridge().window("main")->at("badgeCount"), nullptr);

  // The program's version and the fixed replies.
  EXPECT_EQ(reply("get-app-version"), (Json{{"buildDate", build::kBuildDate}, {"version", build::kAppVersion}}));
  EXPECT_EQ(reply("check-port-occupied", {38888}), false);
  EXPECT_EQ(reply("media:get-base"), (Json{{"base", ""}, {"token", ""}}));
}

TEST_F(ChannelsLab, ResetEmptiesTheDataAndComesBackAsANewDevice) {
  // Identity values are taken before the reset, to compare with the new ones afterwards.
  const std::string device_id = reply("get-current-device").at("id");
  const std::string public_key = stored("SELECT public_key FROM identity_keys");
  ASSERT_EQ(reply("db:kv:set", {"chat-migrated", "1"}), Json(nullptr));
  ASSERT_EQ(reply("db:devices:upsert", {{{"id", "device-peer"}}}), Json(nullptr));
  ASSERT_EQ(reply("db:favorites:add", {{{"id", "f1"}, {"content", "keep"}}}), Json(nullptr));

  reset_and_wait_for_restart();

  EXPECT_EQ(reply("db:kv:get", {"chat-migrated"}), Json(nullptr));
  EXPECT_EQ(reply("db:devices:getAll"), Json::array());
  EXPECT_EQ(reply("db:favorites:getAll"), Json::array());
  EXPECT_EQ(reply("db:chat:getAll"), Json::object());
  const std::string new_id = reply("get-current-device").at("id");
  EXPECT_TRUE(new_id.starts_with("device-")) << new_id;
  EXPECT_NE(new_id, device_id);
  EXPECT_EQ(reply("db:kv:get", {"deviceId"}), new_id);
  const std::string new_key = stored("SELECT public_key FROM identity_keys");
  EXPECT_NE(new_key, public_key);
  // Without this check, a missing key would also pass as different from the old one.
  EXPECT_NE(new_key, "<none>");
  EXPECT_EQ(stored("SELECT COUNT(*) FROM schema_version"), "1");
}

}  // namespace
}  // namespace ombrelin::lab
