// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "state/json.h"

namespace ombrelin::db {

// A download token is valid this long after it was issued, up to and including its last
// millisecond.
inline constexpr std::int64_t kDownloadTokenLifetimeMs = 300'000;

// One shared_files row: a file lent to browsers. Its id is the extraction code a browser types.
struct SharedFile {
  std::string id;
  std::string file_id;
  bool one_time = true;
  std::int64_t download_count = 0;
  bool active = true;
  bool require_approval = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  // {"active", "createdAt", "downloadCount", "fileId", "id", "oneTime", "requireApproval",
  // "updatedAt"}
  Json to_json() const;
};

// What a share needs of its files row.
struct SharedFileRow {
  std::string id;
  std::string path;
  std::string name;
  std::int64_t size = 0;
};

struct DownloadToken {
  std::string id;
  std::string share_id;
  std::int64_t expires_at = 0;
  bool used = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// The share whose id is exactly the typed code, trimmed of white space and lower-cased. An empty
// code finds nothing without a query. No partial match: a part of a code finds nothing.
Result<std::optional<SharedFile>> find_share_by_code(Connection& db, std::string_view code);
Result<std::optional<SharedFile>> get_shared_file(Connection& db, std::string_view id);
Result<std::optional<SharedFileRow>> get_file_row(Connection& db, std::string_view file_id);
Result<std::optional<DownloadToken>> get_download_token(Connection& db, std::string_view token);

// Stores a token from its JSON object {"id", "shareId", "expiresAt", "used", "createdAt",
// "updatedAt"}; a member that is absent or not of its type takes its default (empty texts,
// expiry 0, unused, created now, updated when created). A token with the same id is replaced.
Status insert_download_token(Connection& db, const Json& token, std::int64_t now);

// A new token "dl_" + 32 hexadecimal digits for the share, valid from `now`, stored.
Result<std::string> issue_download_token(Connection& db, std::string_view share_id,
                                         std::int64_t now);

// Tokens whose expiry has passed are of no further use: removed, and their ids given.
Result<std::vector<std::string>> purge_expired_tokens(Connection& db, std::int64_t now);

// A download begins: its token is spent and the share's count raised; a one-time share is taken
// out of service at once, with all its tokens, so that no second download can start. One
// transaction.
Status record_download_start(Connection& db, const SharedFile& share, std::string_view token,
                             std::int64_t now);

// The share and its tokens, in one transaction.
Status delete_share(Connection& db, std::string_view share_id);

// A new share of the file row: active, never downloaded.
Status insert_share(Connection& db, std::string_view code, std::string_view file_id, bool one_time,
                    bool require_approval, std::int64_t now);
Result<bool> share_exists(Connection& db, std::string_view code);
Status toggle_share_active(Connection& db, std::string_view share_id, std::int64_t now);
Status set_share_one_time(Connection& db, std::string_view share_id, bool one_time,
                          std::int64_t now);
Status set_share_require_approval(Connection& db, std::string_view share_id, bool required,
                                  std::int64_t now);

// Every share whose file row still exists, newest first, each {"active", "createdAt",
// "downloadCount", "fileName", "filePath", "oneTime", "requireApproval", "shareId", "url"}; the
// url is `link_prefix` ("http://ADDRESS:PORT/s/") followed by the share id.
Result<Json> list_share_links(Connection& db, std::string_view link_prefix);

}  // namespace ombrelin::db
