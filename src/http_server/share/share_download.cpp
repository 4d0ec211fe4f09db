// SPDX-License-Identifier: MIT
#include <variant>

#include "db/share_store.h"
#include "http_server/envelope.h"
#include "http_server/share/share_routes.h"
#include "os/file_send.h"

namespace ombrelin::http {
namespace {

constexpr std::string_view kTokenPrefix = "/s/dl/";
constexpr std::string_view kGoneFromDisk = "File no longer exists on disk";
constexpr std::string_view kExpired = "Download token has expired";

// A download that may begin: the file is open and its token spent.
struct ReadyDownload {
  os::OpenedFile file;
  std::string name;
};

// Either a download to stream or the failure reply to send instead.
using DownloadStart = std::variant<ReadyDownload, std::string>;

std::string refusal(std::string_view code, std::string_view message) {
  return write_json_response(200, error_json(code, message));
}

// Checks the token, its share and the file, opens the file, and only then spends the token.
Result<DownloadStart> start_download(db::Connection& db, const ExpiredIds& expired,
                                     std::string_view token, std::int64_t now) {
  auto issued = db::get_download_token(db, token);
  if (!issued) return issued.failure();
  // A token swept away after its expiry is told apart from one that never was.
  if (!*issued && expired.contains(token)) return refusal("SHARE_EXPIRED", kExpired);
  if (!*issued) return refusal("SHARE_NOT_FOUND", "Download token not found or expired");
  if ((*issued)->used) return refusal("SHARE_EXPIRED", "Download token already used");
  if (now > (*issued)->expires_at) return refusal("SHARE_EXPIRED", kExpired);

  auto share = db::get_shared_file(db, (*issued)->share_id);
  if (!share) return share.failure();
  if (!*share) return refusal("SHARE_NOT_FOUND", "Share link not found");
  if (!(*share)->active) return refusal("SHARE_INACTIVE", "This share link has been disabled");

  auto file = db::get_file_row(db, (*share)->file_id);
  if (!file) return file.failure();
  if (!*file) return refusal("SHARE_NOT_FOUND", "File no longer exists");

  // A share names the file by its resolved path (links are resolved when the share is made), so
  // a link found anywhere on that path now was put there since and is not followed.
  os::OpenedFile opened = os::open_regular_file((*file)->path, os::Links::refuse);
  switch (opened.error) {
    case os::OpenFileError::none:
      break;
    case os::OpenFileError::missing:
      // Only a file that is gone ends its share; one the owner can still mend keeps it.
      (void)db::delete_share(db, (*share)->id);
      return refusal("SHARE_NOT_FOUND", kGoneFromDisk);
    case os::OpenFileError::not_regular:
    case os::OpenFileError::link:
    case os::OpenFileError::denied:
      // To the browser, a file that cannot be served is as good as gone.
      return refusal("SHARE_NOT_FOUND", kGoneFromDisk);
    case os::OpenFileError::unreadable:
      return refusal("INTERNAL_ERROR", "File cannot be read: " + opened.error_text);
  }

  if (auto started = db::record_download_start(db, **share, token, now); !started) {
    return started.failure();
  }
  return DownloadStart(ReadyDownload{std::move(opened), std::move((*file)->name)});
}

}  // namespace

std::string encode_download_name(std::string_view name) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      encoded += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0x0F];
  }
  return encoded;
}

std::string download_head(std::string_view name, std::uint64_t size) {
  const std::string encoded = encode_download_name(name);
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(size) + "\r\nContent-Disposition: attachment; filename=\"" + encoded +
         "\"; filename*=UTF-8''" + encoded + "\r\nConnection: close\r\n\r\n";
}

Status handle_share_download(ServiceContext& service, os::Socket& socket,
                             const HttpRequest& request) {
  const std::string_view path = request.path;
  const std::string_view token = path.substr(std::min(path.size(), kTokenPrefix.size()));
  const std::int64_t now = service.now();
  auto start = service.state.db.with(
      [&](db::Connection& db) -> Result<DownloadStart> {
        return start_download(db, service.share_limits->expired_tokens, token, now);
      });
  if (!start) return start.failure();
  if (auto* reply = std::get_if<std::string>(&*start)) {
    // A refusal the browser does not take whole is abandoned.
    (void)socket.send_all(*reply);
    return {};
  }
  auto& ready = std::get<ReadyDownload>(*start);
  if (service.shell != nullptr) (void)service.shell->emit("share-list-updated", nullptr);
  if (auto head = socket.send_all(download_head(ready.name, ready.file.size)); !head) return head;
  return os::send_file(socket, ready.file.file, ready.file.size);
}

}  // namespace ombrelin::http
