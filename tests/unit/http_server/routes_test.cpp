// SPDX-License-Identifier: MIT
#include "http_server/routes.h"

#include "config/build_config.h"
#include "db/settings.h"
#include "unit/http_server/service_fixture.h"

namespace ombrelin::http {
namespace {

std::string status_line(std::string_view reply) {
  return std::string(reply.substr(0, reply.find("\r\n")));
}

std::string body_of(std::string_view reply) {
  // The four bytes skipped after the match are the CRLF that ends the last header and the CRLF of
  // the blank line itself.
  const std::size_t blank = reply.find("\r\n\r\n");
  return blank == std::string_view::npos ? "" : std::string(reply.substr(blank + 4));
}

// Compared as text, so the order of the keys and the absence of spaces are part of what is
// checked.
constexpr std::string_view kNotFoundBody =
    R"({"code":"ROUTE_NOT_FOUND","message":"route not found","service":"ombrelin","success":false})";

class RoutesTest : public ServiceTest {
 protected:
  // The reply bytes of a request that a route answers with bytes.
  std::string reply_to(std::string_view head) {
    // A socket that is not connected is enough here, because the routes asked through this helper
    // hand back bytes; the check on answered catches one that took the socket instead.
    os::Socket no_socket;
    auto outcome = dispatch_request(service, no_socket, request(head));
    EXPECT_TRUE(outcome) << head;
    // EXPECT_TRUE records the failure and goes on, so this return keeps a failed outcome from
    // being dereferenced below.
    if (!outcome) return {};
    EXPECT_FALSE(outcome->answered) << head;
    return outcome->reply;
  }

  void set(std::string_view key, std::optional<std::string> value) {
    // The lock is held from the write to the note, so no other holder of it can come between the
    // two. It is given up on return, before a test sends its next request.
    auto db = state->db.lock();
    ASSERT_TRUE(db);
    // No value deletes the row, which makes the key absent; that is a different case from storing
    // an empty text.
    auto done = value ? db::upsert_setting(**db, key, *value) : db::delete_setting(**db, key);
    ASSERT_TRUE(done) << done.error();
    db::note_setting_written(*state, **db, key);
  }
};

TEST_F(RoutesTest, NotFoundForEveryOtherMethodOrPath) {
  // Methods and paths match byte for byte: a lower-case method, a trailing or doubled slash and an
  // upper-case path all miss, and HEAD does not fall back to the GET line. An empty head gets the
  // same 404 instead of a failure.
  for (const char* head :
       {"POST /api/v1/info HTTP/1.1", "GET /api/v1/messages HTTP/1.1", "PUT / HTTP/1.1",
        "get / HTTP/1.1", "HEAD / HTTP/1.1", "HEAD /api/v1/info HTTP/1.1",
        "GET /api/v1/info/ HTTP/1.1", "GET /API/V1/INFO HTTP/1.1", "GET //api/v1/info", "",
        "OPTIONS * HTTP/1.1"}) {
    const std::string reply = reply_to(head);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 404 Not Found") << head;
    EXPECT_EQ(body_of(reply), kNotFoundBody) << head;
  }
  // The query is not part of the path.
  EXPECT_EQ(status_line(reply_to("GET /api/v1/heartbeat?x=1/ HTTP/1.1")), "HTTP/1.1 200 OK");
}

TEST_F(RoutesTest, LegacyUploadIsRefused) {
  const std::string reply = reply_to("POST /api/v1/files/upload HTTP/1.1");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 404 Not Found");
  // The code is the one of an unknown path, but the message is its own, so this fails if the path
  // drops through to the general answer.
  EXPECT_EQ(body_of(reply),
            R"({"code":"ROUTE_NOT_FOUND","message":"legacy upload is not supported by qelvo",)"
            R"("service":"ombrelin","success":false})");
}

TEST_F(RoutesTest, BannerNamesTheHostAsAskedElseTheLanAddress) {
  const std::string version(build::kAppVersion);
  const std::pair<std::string, std::string> cases[] = {
      {"GET", "http://192.168.1.20:38888"},
      {"GET / HTTP/1.1", "http://192.168.1.20:38888"},
      {"GET / HTTP/1.1\r\nHost: 192.168.1.20:38888", "http://192.168.1.20:38888"},
      {"GET / HTTP/1.1\r\nHOST:  box.local:9", "http://box.local:9"},
      {"GET / HTTP/1.1\r\nHost:", "http://"},
  };
  for (const auto& [head, address] : cases) {
    const std::string reply = reply_to(head);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"))
        << reply;
    EXPECT_EQ(body_of(reply), "\xE2\x9C\x85 Ombrelin server is running at " + address +
                                  "\nVersion: " + version + "\n")
        << head;
  }
}

TEST_F(RoutesTest, HeartbeatNamesThisDevice) {
  const std::string reply = reply_to("GET /api/v1/heartbeat HTTP/1.1");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  const Json body = *parse_json(body_of(reply));
  EXPECT_EQ(body.at("data").at("deviceId"), "device-self");
  EXPECT_EQ(body.at("data").at("deviceName"), "Studio");
  EXPECT_EQ(body.at("data").at("status"), "online");
  // The bound is in milliseconds: a timestamp sent in seconds would be about a thousand times too
  // small and fail here.
  EXPECT_GT(body.at("data").at("timestamp").get<std::int64_t>(), 1'700'000'000'000);
  EXPECT_EQ(body.at("service"), "ombrelin");
  EXPECT_EQ(body.at("success"), true);
  // The two sizes pin the set of keys, so a field added to the reply has to be added here as well.
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body.at("data").size(), 4u);
}

TEST_F(RoutesTest, DeviceInformationWithoutIps) {
  const std::string reply = reply_to("GET /api/v1/info HTTP/1.1");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  const Json body = *parse_json(body_of(reply));
  EXPECT_EQ(body.at("success"), true);
  EXPECT_EQ(body.at("data").at("id"), "device-self");
  EXPECT_EQ(body.at("data").at("ip"), "192.168.1.20");
  EXPECT_EQ(body.at("data").at("name"), "Studio");
  EXPECT_FALSE(body.at("data").contains("ips"));
}

TEST_F(RoutesTest, StealthModeHidesOnlyTheDeviceInformation) {
  struct Case {
    std::optional<std::string> stealth_setting;
    std::optional<std::string> older_setting;
    bool hidden;
  };
  // The older key counts only while set-stealth-mode is absent: "false" with "true" stays visible,
  // while no value with "true" hides. Only the exact text "true" hides, so "TRUE", "True" and "1"
  // leave the device visible.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"false", "true", false},
      {std::nullopt, "true", true},        {"true", "false", true},
      {"TRUE", std::nullopt, false},       {"1", std::nullopt, false},
      {std::nullopt, "True", false},
  };
  for (const Case& c : cases) {
    set("set-stealth-mode", c.stealth_setting);
    set("stealthMode", c.older_setting);
    const std::string reply = reply_to("GET /api/v1/info HTTP/1.1");
    const std::string what = c.stealth_setting.value_or("-") + "/" + c.older_setting.value_or("-");
    if (c.hidden) {
      EXPECT_EQ(status_line(reply), "HTTP/1.1 404 Not Found") << what;
      // The hidden reply carries its text under "msg", whereas the general 404 body uses
      // "message".
      EXPECT_EQ(
          body_of(reply),
          R"({"code":"ROUTE_NOT_FOUND","msg":"Not Found","service":"ombrelin","success":false})")
          << what;
    } else {
      EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << what;
    }
    EXPECT_EQ(status_line(reply_to("GET /api/v1/heartbeat")), "HTTP/1.1 200 OK") << what;
  }
}

TEST_F(RoutesTest, PoisonedSettingsLockShowsTheDeviceInformation) {
  {
    // Stored behind the in-memory copy's back: the route has to read the settings itself.
    auto db = state->db.lock();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::upsert_setting(**db, "set-stealth-mode", "true"));
  }
  // The guard in the block above is gone by now, so the lock is free to be taken again here. With
  // the lock poisoned the stored "true" cannot be read, and the route then shows the device
  // instead of hiding it or failing.
  testing::poison([&] { return state->db.lock(); });
  EXPECT_EQ(status_line(reply_to("GET /api/v1/info HTTP/1.1")), "HTTP/1.1 200 OK");
}

// Stand-in routes that show how the table matches and how each kind of route ends.
Result<Json> json_ok(ServiceContext&, const HttpRequest& r) {
  // Echoes the path so that a test can see what was left of the target after the query was cut
  // off.
  return Json{{"data", r.path}, {"success", true}};
}
// A refusal is a value, not a failure: the reply is still built, and its code decides the status.
Result<Json> json_refused(ServiceContext&, const HttpRequest&) {
  return Json{{"code", "TRANSFER_CANCELLED"}, {"success", false}};
}
// A failure, unlike json_refused: dispatch_request passes it on to its caller and no reply comes
// out.
Result<Json> json_broken(ServiceContext&, const HttpRequest&) {
  return fail("database is locked");
}
Result<std::string> bytes_route(ServiceContext&, const HttpRequest&) {
  return std::string("raw");
}
Status answering_route(ServiceContext&, os::Socket&, const HttpRequest&) {
  return {};
}

const auto kTestRoutes = std::to_array<Route>({
    {"GET", "/s/", Match::prefix, JsonRoute{json_ok}},
    {"GET", "/s/dl/", Match::prefix, AnsweringRoute{answering_route}},
    {"GET", "/s/info", Match::exact, BytesRoute{bytes_route}},
    {"POST", "/refused", Match::exact, JsonRoute{json_refused}},
    {"POST", "/broken", Match::exact, JsonRoute{json_broken}},
});

TEST(FindRoute, ExactBeatsPrefixAndLongerPrefixWins) {
  struct Case {
    std::string method, path;
    const Route* route;
  };
  // "/s/dl" lacks the final slash of "/s/dl/" and so falls to "/s/", as does "/s/info/x", which is
  // not the exact path. "/s" is shorter than the shortest prefix and matches nothing.
  const Case cases[] = {
      {"GET", "/s/abcd", &kTestRoutes[0]},
      {"GET", "/s/", &kTestRoutes[0]},
      {"GET", "/s/ICON", &kTestRoutes[0]},
      {"GET", "/s/dl", &kTestRoutes[0]},
      {"GET", "/s/dl/", &kTestRoutes[1]},
      {"GET", "/s/dl/token", &kTestRoutes[1]},
      {"GET", "/s/info", &kTestRoutes[2]},
      {"GET", "/s/info/x", &kTestRoutes[0]},
      {"GET", "/s", nullptr},
      {"POST", "/s/abcd", nullptr},
      {"HEAD", "/s/info", nullptr},
      {"POST", "/refused/", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_route(kTestRoutes, c.method, c.path), c.route) << c.method << " " << c.path;
  }
}

TEST_F(RoutesTest, EachKindOfRouteEndsItsOwnWay) {
  // Replaces the whole table for this service, which is why "GET /" further down finds no route.
  service.routes = kTestRoutes;
  os::Socket no_socket;
  // reply_to does not fit here, since it expects bytes each time, while two of these requests end
  // in a failure or an answered socket.
  const auto outcome = [&](std::string_view head) {
    return dispatch_request(service, no_socket, request(head));
  };

  const auto json = outcome("GET /s/x?q=1");
  ASSERT_TRUE(json);
  EXPECT_EQ(body_of(json->reply), R"({"data":"/s/x","success":true})");

  const auto refused = outcome("POST /refused");
  ASSERT_TRUE(refused);
  EXPECT_EQ(status_line(refused->reply), "HTTP/1.1 410 Gone");

  const auto bytes = outcome("GET /s/info");
  ASSERT_TRUE(bytes);
  // A bytes route supplies the complete reply; no status line or header is put in front of it.
  EXPECT_EQ(bytes->reply, "raw");

  const auto answered = outcome("GET /s/dl/t");
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->answered);

  const auto broken = outcome("POST /broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "database is locked");

  const auto missing = outcome("GET /");
  ASSERT_TRUE(missing);
  EXPECT_EQ(body_of(missing->reply), kNotFoundBody);
}

TEST(RouteTable, EveryLineIsReachable) {
  for (const Route& route : route_table()) {
    // Compares addresses, not contents, so a second line with the same method and path, or one
    // hidden behind another, is found out. The loop must therefore bind by reference: a copy would
    // have an address of its own.
    EXPECT_EQ(find_route(route_table(), route.method, route.path), &route) << route.path;
  }
}

}  // namespace
}  // namespace ombrelin::http
