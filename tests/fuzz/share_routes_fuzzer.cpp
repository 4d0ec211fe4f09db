// SPDX-License-Identifier: MIT
// A browser on the LAN asks the share routes whatever it likes: any code, request id or query,
// from a few addresses, as fast as it wants. Every answer is a whole HTTP reply, the JSON routes
// answer JSON, and a download or an approval request is handed out only for a code that names
// the share it is for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/schema.h"
#include "db/share_store.h"
#include "http_server/routes.h"
#include "http_server/service.h"
#include "state/app_state.h"
#include "state/text.h"
#include "transport/request_reader.h"

namespace {

using namespace ombrelin;

constexpr std::string_view kPlainCode = "ab7k";
constexpr std::string_view kApprovalCode = "ap9q";

// One service for the whole run, as a running program keeps one: limits and waiting requests
// carry over from one input to the next.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/ombrelin-share-fuzz.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    auto opened = db::Connection::open(dir + "/ombrelin.db");
    if (!opened || !db::init_schema(*opened)) std::abort();
    state = std::make_unique<AppState>("device-self", std::move(*opened), "Studio",
                                       std::vector<Json>{}, false);
    const std::string file = dir + "/report.bin";
    if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
      std::fputs("0123456789", out);
      std::fclose(out);
    }
    const auto made = state->db.with([&](db::Connection& db) -> Status {
      auto row = db.execute(
          "INSERT INTO files (id, path, name, type, size, present, created_at, updated_at) "
          "VALUES ('f1', ?1, 'report.bin', 'file', 10, 1, 1, 1)",
          file);
      if (!row) return row;
      if (auto plain = db::insert_share(db, kPlainCode, "f1", false, false, 1); !plain) return plain;
      return db::insert_share(db, kApprovalCode, "f1", false, true, 1);
    });
    if (!made) std::abort();
    service = std::make_unique<http::ServiceContext>(
        *state, discovery::AddressFacts{
                    [] { return Result<std::vector<os::NetworkInterface>>(std::vector<os::NetworkInterface>{}); },
                    [] { return std::optional<os::Ipv4Address>(); }});
    service->now = [this] { return clock; };
  }
  ~Fixture() {
    service.reset();
    state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::string dir;
  std::unique_ptr<AppState> state;
  std::unique_ptr<http::ServiceContext> service;
  std::int64_t clock = 1'700'000'000'000;
};

// Bytes that would end the request line are sent percent-encoded, as a browser would.
std::string as_target(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string target;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) {
      target += '%';
      target += kHex[byte >> 4];
      target += kHex[byte & 0xf];
    } else {
      target += c;
    }
  }
  return target;
}

bool names(const http::HttpRequest& request, std::string_view code) {
  const auto found = request.query.find("code");
  return found != request.query.end() && ascii_lower(found->second).find(code) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size < 3) return 0;
  static constexpr std::string_view kRoutes[] = {"/s?", "/s/", "/s/info?", "/s/submit?",
                                                  "/s/approval-check?"};
  const std::string_view route = kRoutes[data[0] % std::size(kRoutes)];
  const std::string peer = "10.0.0." + std::to_string(2 + data[1] % 4);
  fixture.clock += static_cast<std::int64_t>(data[2]) * 1000;
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);

  http::HttpRequest request = http::parse_head("GET " + std::string(route) + as_target(rest) +
                                               " HTTP/1.1\r\nUser-Agent: fuzz\r\n");
  request.peer_ip = peer;
  os::Socket no_socket;
  const auto outcome = http::dispatch_request(*fixture.service, no_socket, request);
  if (!outcome) return 0;  // an error of our own (the database), told to the browser as such
  const std::string& reply = outcome->reply;
  if (!reply.starts_with("HTTP/1.1 ")) std::abort();
  const std::size_t blank = reply.find("\r\n\r\n");
  if (blank == std::string::npos) std::abort();
  if (route == "/s?" || route == "/s/") return 0;

  const auto body = parse_json(std::string_view(reply).substr(blank + 4));
  if (!body) std::abort();
  const Json status = body->contains("data") && body->at("data").is_object()
                          ? body->at("data").value("status", Json())
                          : Json();
  if (status == "download" && !names(request, kPlainCode)) std::abort();
  if (status == "waiting-approval" && !names(request, kApprovalCode)) std::abort();
  return 0;
}
