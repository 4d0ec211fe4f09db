// SPDX-License-Identifier: MIT
#include "ipc/share_channels.h"

#include <filesystem>

#include "db/file_store.h"
#include "db/records.h"
#include "db/share_store.h"
#include "discovery/device_info.h"
#include "discovery/local_address.h"
#include "identity_auth/random.h"
#include "state/clock.h"
#include "state/share_approvals.h"
#include "state/text.h"

namespace ombrelin::ipc {
namespace {

// Handles the owner's requests about share links: making one for a local file, listing, changing
// and removing links, and answering visitors who wait for approval. Handlers read their arguments
// first, then run their statements and build their answer inside a single `db.with` call. Edits of
// existing shares go through `change_shares`, which announces only what succeeded. Approval
// requests live in shared memory behind their own lock, taken while the connection is held, so the
// order is database first, approvals second.
constexpr std::string_view kCodeSymbols = "23456789abcdefghijkmnpqrstuvwxyz";
constexpr std::string_view kShareListUpdated = "share-list-updated";

// The address is looked up on each call and no URL is passed to the stored share, so a listing
// shows links with the address of that moment.
std::string link_prefix() {
  return "http://" + discovery::local_lan_ip() + ":" + std::to_string(discovery::kServicePort) +
         "/s/";
}

// The last path component when it is valid text, else "file".
std::string share_file_name(std::string_view path) {
  const auto name = db::last_path_component(path);
  // Valid text comes through `utf8_lossy` unchanged, so a difference means the name held invalid
  // bytes.
  if (!name || name->empty() || utf8_lossy(*name) != *name) return "file";
  return *name;
}

// The size of the regular file at the path; nothing for anything else (missing, a folder, ...).
std::optional<std::int64_t> regular_file_size(std::string_view path) {
  // System calls end a path at its first NUL, so "a.txt\0b" would be checked as "a.txt", another
  // path than the one given.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code error;
  const std::filesystem::path file(path);
  if (!std::filesystem::is_regular_file(file, error) || error) return std::nullopt;
  // The file can vanish between the two calls; the `error` overloads turn that into an empty
  // result instead of an exception.
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

void announce_change(ChannelContext& context) {
  // The list reloads on the next change at the latest; an event that cannot be sent is no failure.
  (void)context.shell.emit(kShareListUpdated, nullptr);
}

// Four symbols out of 32 give 1,048,576 codes, so a draw can hit one in use and is then repeated;
// a failed lookup ends the loop. The code is only free while the caller keeps hold of the
// connection, so the insert belongs under the same hold.
Result<std::string> unused_code(db::Connection& db) {
  while (true) {
    std::string code = new_extraction_code();
    auto taken = db::share_exists(db, code);
    if (!taken) return taken.failure();
    if (!*taken) return code;
  }
}

// The path with every symbolic link on it resolved: downloads follow none anywhere on it.
std::string shared_path(const std::string& path) {
  std::error_code error;
  if (path.empty()) return path;
  const auto target = std::filesystem::canonical(path, error);
  // A path that cannot be resolved, such as a missing file, is returned as it came; the size check
  // in `create_share_link` then refuses it.
  return error ? path : target.string();
}

Result<Json> create_share_link(ChannelContext& context, Args& args) {
  const std::string picked = arg_text(args, 0);
  const std::string path = shared_path(picked);
  // Anything but a real boolean, even the text "false", gives true, the stricter choice, here and
  // for the approval flag.
  const bool one_time = arg_value(args, 1).is_boolean() ? args[1].get<bool>() : true;
  const bool require_approval = arg_value(args, 2).is_boolean() ? args[2].get<bool>() : true;
  const auto size = regular_file_size(path);
  // A share of nothing would only fail in the visitor's browser.
  if (!size) return fail("cannot share " + path + ": it is not an existing regular file");
  // The name comes from the path as picked, not as resolved: a link "report.pdf" to "data.bin" is
  // shared as "report.pdf".
  const std::string name = share_file_name(picked);

  return context.state.db.with([&](db::Connection& db) -> Result<Json> {
    auto code = unused_code(db);
    if (!code) return code.failure();
    const std::int64_t now = now_millis();
    // The file row comes first because the share row needs its id.
    auto file_id = db::upsert_file_by_path(db, path, name, std::nullopt, *size, now);
    if (!file_id) return file_id.failure();
    auto inserted = db::insert_share(db, *code, *file_id, one_time, require_approval, now);
    if (!inserted) return inserted.failure();
    const std::string url = link_prefix() + *code;
    // Put together from the values at hand, not read back, so a change in what `insert_share`
    // stores must be repeated here.
    const Json share = {{"active", true},
                        {"createdAt", now},
                        {"downloadCount", 0},
                        {"fileName", name},
                        {"filePath", path},
                        {"oneTime", one_time},
                        {"requireApproval", require_approval},
                        {"shareId", *code},
                        {"url", url}};
    announce_change(context);
    return Json{{"share", share}, {"success", true}, {"url", url}};
  });
}

Result<Json> get_share_links(ChannelContext& context, Args&) {
  return context.state.db.with([&](db::Connection& db) -> Result<Json> {
    auto links = db::list_share_links(db, link_prefix());
    if (!links) return links.failure();
    return Json{{"shares", std::move(*links)}, {"success", true}};
  });
}

// A change of the share list: `change` (Connection&) -> Status, then the announcement.
template <class Change>
Result<Json> change_shares(ChannelContext& context, Change&& change) {
  return context.state.db.with([&](db::Connection& db) -> Result<Json> {
    if (auto changed = change(db); !changed) return changed.failure();
    announce_change(context);
    return Json{{"success", true}};
  });
}

Result<Json> remove_share_link(ChannelContext& context, Args& args) {
  const std::string id = arg_text(args, 0);
  return change_shares(context, [&](db::Connection& db) { return db::delete_share(db, id); });
}

Result<Json> toggle_share_active(ChannelContext& context, Args& args) {
  const std::string id = arg_text(args, 0);
  return change_shares(
      context, [&](db::Connection& db) { return db::toggle_share_active(db, id, now_millis()); });
}

Result<Json> update_share_property(ChannelContext& context, Args& args) {
  const Json patch = arg_value(args, 0);
  const std::string id = json_text(patch, "shareId").value_or("");
  return change_shares(context, [&](db::Connection& db) -> Status {
    const std::int64_t now = now_millis();
    // The condition tests whether a value was given, not the value itself, so "oneTime": false is
    // written too, while an absent flag leaves the stored one alone.
    if (const auto one_time = json_bool(patch, "oneTime")) {
      if (auto set = db::set_share_one_time(db, id, *one_time, now); !set) return set;
    }
    if (const auto required = json_bool(patch, "requireApproval")) {
      return db::set_share_require_approval(db, id, *required, now);
    }
    return {};
  });
}

// Answers a request that still waits; the token row is stored before the request says approved,
// so a browser never polls a token that the download route does not know.
Status resolve_approval(db::Connection& db, ShareApproval& approval, bool approved,
                        std::int64_t now) {
  if (!approved) {
    approval.status = kApprovalRejected;
    return {};
  }
  auto token = db::issue_download_token(db, approval.share_id, now);
  // On failure the status is still untouched, so the request keeps waiting and can be answered
  // again.
  if (!token) return token.failure();
  approval.download_token = std::move(*token);
  approval.status = kApprovalApproved;
  return {};
}

Result<Json> resolve_share_approval(ChannelContext& context, Args& args) {
  const Json answer = arg_value(args, 0);
  const std::string request_id = json_text(answer, "requestId").value_or("");
  // An answer without "approved" counts as a rejection.
  const bool approved = json_bool(answer, "approved").value_or(false);
  return context.state.db.with([&](db::Connection& db) -> Result<Json> {
    // `approval` below points into the locked collection, so this lock must be held until its last
    // use.
    auto approvals = context.state.share_approvals.lock();
    if (!approvals) return approvals.failure();
    const std::int64_t now = now_millis();
    ShareApproval* approval = find_share_approval(**approvals, request_id);
    // A request that is unknown or no longer waiting is left as it is and the page still gets
    // success, so a repeated approval issues no second token.
    if (approval != nullptr && awaits_answer(*approval, static_cast<std::uint64_t>(now))) {
      if (auto resolved = resolve_approval(db, *approval, approved, now); !resolved) {
        return resolved.failure();
      }
    }
    return Json{{"success", true}};
  });
}

}  // namespace

std::string new_extraction_code() {
  // 32 symbols: the low 5 bits of a uniform byte pick one uniformly.
  const Bytes bytes = random_bytes(4);
  std::string code;
  // The mask keeps the index within 0 to 31: byte 0x2A gives 10, the symbol "c". `kCodeSymbols`
  // must keep exactly 32 symbols; with fewer the index could pass its end, with more the extra
  // ones would never be drawn.
  for (const std::uint8_t byte : bytes)
    code += kCodeSymbols[byte & 0x1F];
  return code;
}

// These handlers take the connection themselves, without the `db_reader` and `db_writer` wrappers,
// since they also need the context for events and approvals.
void add_share_channels(ChannelTable& table) {
  table.add("create-share-link", create_share_link);
  table.add("get-share-links", get_share_links);
  table.add("remove-share-link", remove_share_link);
  table.add("toggle-share-active", toggle_share_active);
  table.add("update-share-property", update_share_property);
  table.add("resolve-share-approval", resolve_share_approval);
}

}  // namespace ombrelin::ipc
