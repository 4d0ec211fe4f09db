// SPDX-License-Identifier: MIT
#include "http_server/share/share_routes.h"

#include "db/share_store.h"
#include "discovery/device_info.h"
#include "discovery/local_address.h"
#include "http_server/envelope.h"
#include "http_server/share/share_page.h"
#include "identity_auth/random.h"
#include "state/share_approvals.h"
#include "state/text.h"

namespace ombrelin::http {
namespace {

constexpr std::string_view kMainWindow = "main";
// A user agent is kept only to show the owner who asks; a few hundred bytes say enough.
constexpr std::size_t kUserAgentKept = 512;

std::string query_text(const HttpRequest& request, const std::string& key) {
  const auto found = request.query.find(key);
  if (found == request.query.end()) return {};
  return std::string(trim(utf8_lossy(found->second)));
}

Json share_failure(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}, {"success", false}};
}

Json rate_limited() {
  return share_failure("RATE_LIMITED", share_text::kRateLimited);
}

enum class Lookup { found, limited, not_found, inactive, no_file };

struct ShareLookup {
  Lookup outcome = Lookup::not_found;
  db::SharedFile share;
  db::SharedFileRow file;
};

// The share of a typed code, and its file row when `with_file`. A code that finds no share counts
// against the visitor's address; an address that used up its wrong codes finds nothing at all.
Result<ShareLookup> look_up_share(ServiceContext& service, const HttpRequest& request,
                                  std::string_view code, bool with_file) {
  const std::int64_t now = service.now();
  const std::string key = ascii_lower(code);
  AddressRateLimit& failures = service.share_limits->failed_lookups;
  if (!failures.admit(request.peer_ip, key, now)) return ShareLookup{Lookup::limited, {}, {}};
  auto looked_up = service.state.db.with([&](db::Connection& db) -> Result<ShareLookup> {
    auto share = db::find_share_by_code(db, code);
    if (!share) return share.failure();
    if (!*share) return ShareLookup{Lookup::not_found, {}, {}};
    ShareLookup found{Lookup::found, std::move(**share), {}};
    if (!found.share.active) {
      found.outcome = Lookup::inactive;
      return found;
    }
    if (!with_file) return found;
    auto file = db::get_file_row(db, found.share.file_id);
    if (!file) return file.failure();
    if (!*file) {
      found.outcome = Lookup::no_file;
    } else {
      found.file = std::move(**file);
    }
    return found;
  });
  // Only a non-empty code that finds no share stays counted.
  if (!looked_up || looked_up->outcome != Lookup::not_found || code.empty()) {
    failures.release(request.peer_ip, key);
  }
  return looked_up;
}

// The reply to a look-up that found no usable share; nothing when it found one.
std::optional<Json> lookup_refusal(Lookup outcome) {
  switch (outcome) {
    case Lookup::found:
      return std::nullopt;
    case Lookup::limited:
      return rate_limited();
    case Lookup::not_found:
      return share_failure("SHARE_NOT_FOUND", share_text::kNotFound);
    case Lookup::inactive:
      return share_failure("SHARE_INACTIVE", share_text::kInactive);
    case Lookup::no_file:
      return share_failure("SHARE_NOT_FOUND", share_text::kFileMissing);
  }
  return std::nullopt;
}

std::string owner_address(ServiceContext& service, const HttpRequest& request) {
  if (auto host = header_value(request, "host")) return host->substr(0, host->find(':'));
  return discovery::local_lan_ip(service.addresses);
}

// Whether the page of an empty code shows no error (the plain page "/s") or the unknown code's
// (a link "/s/" whose code is missing).
enum class EmptyCode { no_error, unknown };

Result<std::string> share_page(ServiceContext& service, const HttpRequest& request,
                               const std::string& code, EmptyCode empty_code) {
  SharePageInput input{std::nullopt,
                       code,
                       discovery::device_display_name(service.state),
                       owner_address(service, request),
                       {}};
  if (code.empty() && empty_code == EmptyCode::unknown) {
    input.error = std::string(share_text::kNotFound);
  } else if (!code.empty()) {
    auto found = look_up_share(service, request, code, false);
    if (!found) return found.failure();
    switch (found->outcome) {
      case Lookup::found:
        input.prefill_code = found->share.id;
        break;
      case Lookup::limited:
        input.error = std::string(share_text::kRateLimited);
        break;
      case Lookup::inactive:
        input.error = std::string(share_text::kInactive);
        break;
      case Lookup::not_found:
      case Lookup::no_file:
        input.error = std::string(share_text::kNotFound);
        break;
    }
  }
  return share_page_reply(std::move(input));
}

void show_main_window(ServiceContext& service) {
  if (service.shell == nullptr || !service.shell->has_window(kMainWindow)) return;
  (void)service.shell->show_window(kMainWindow);
  (void)service.shell->focus_window(kMainWindow);
}

void emit(ServiceContext& service, std::string_view event, const Json& payload) {
  if (service.shell != nullptr) (void)service.shell->emit(event, payload);
}

Result<Json> grant_download(ServiceContext& service, const ShareLookup& found, std::int64_t now) {
  auto token = service.state.db.with(
      [&](db::Connection& db) { return db::issue_download_token(db, found.share.id, now); });
  if (!token) return token.failure();
  return Json{{"data",
               {{"downloadToken", *token},
                {"fileName", found.file.name},
                {"fileSize", found.file.size},
                {"status", "download"}}},
              {"success", true}};
}

Json approval_request_json(const ShareApproval& approval) {
  return Json{{"fileName", approval.file_name},
              {"requestId", approval.request_id},
              {"requesterIp", approval.requester_ip},
              {"shareId", approval.share_id},
              {"userAgent", approval.user_agent}};
}

// A browser waits for the owner: one request per browser address and share at a time; asking
// again while it waits gives the same request, and `announced` stays empty. Beyond
// kMaxPendingApprovals waiting requests in all, a new one is refused.
Result<Json> ask_approval(ServiceContext& service, const HttpRequest& request,
                          const ShareLookup& found, std::int64_t now,
                          std::optional<Json>& announced) {
  const auto at = static_cast<std::uint64_t>(now);
  auto request_id = service.state.share_approvals.with(
      [&](std::vector<ShareApproval>& approvals) -> std::optional<std::string> {
        service.share_limits->expired_approvals.remember(purge_expired_approvals(approvals, at));
        if (const ShareApproval* waiting =
                pending_approval_of(approvals, found.share.id, request.peer_ip, at)) {
          return waiting->request_id;
        }
        if (pending_approval_count(approvals, at) >= kMaxPendingApprovals) return std::nullopt;
        ShareApproval approval;
        approval.request_id = "req_" + uuid_v4_simple();
        approval.share_id = found.share.id;
        approval.file_name = found.file.name;
        approval.requester_ip = request.peer_ip;
        approval.user_agent =
            utf8_lossy(header_value(request, "user-agent").value_or("").substr(0, kUserAgentKept));
        approval.status = kApprovalPending;
        approval.file_size = found.file.size < 0 ? 0 : static_cast<std::uint64_t>(found.file.size);
        approval.expires_at = at + kShareApprovalLifetimeMs;
        announced = approval_request_json(approval);
        approvals.push_back(std::move(approval));
        return approvals.back().request_id;
      });
  if (!request_id) return request_id.failure();
  if (!*request_id) return rate_limited();
  if (announced) {
    show_main_window(service);
    emit(service, "share-download-request", *announced);
  }
  return Json{{"data",
               {{"fileName", found.file.name},
                {"fileSize", found.file.size},
                {"requestId", **request_id},
                {"status", "waiting-approval"}}},
              {"success", true}};
}

// What a submit hands out: its reply, and whether it is something new that counts against the
// browser's allowance.
struct Handout {
  Json reply;
  bool counts = false;
};

// A download token, or a request for the owner's approval when the share needs one.
Result<Handout> hand_out(ServiceContext& service, const HttpRequest& request,
                         const ShareLookup& found, std::int64_t now) {
  // Tokens of the past are of no use to anyone; each submit sweeps them out.
  auto purged =
      service.state.db.with([&](db::Connection& db) { return db::purge_expired_tokens(db, now); });
  if (!purged) return purged.failure();
  service.share_limits->expired_tokens.remember(std::move(*purged));
  if (!found.share.require_approval) {
    auto granted = grant_download(service, found, now);
    if (!granted) return granted.failure();
    return Handout{std::move(*granted), true};
  }
  std::optional<Json> announced;
  auto asked = ask_approval(service, request, found, now, announced);
  if (!asked) return asked.failure();
  return Handout{std::move(*asked), announced.has_value()};
}

}  // namespace

Result<std::string> handle_share_query_page(ServiceContext& service, const HttpRequest& request) {
  return share_page(service, request, query_text(request, "code"), EmptyCode::no_error);
}

Result<std::string> handle_share_code_page(ServiceContext& service, const HttpRequest& request) {
  constexpr std::string_view kPrefix = "/s/";
  const std::string_view path = request.path;
  const std::string code(trim(utf8_lossy(path.substr(std::min(path.size(), kPrefix.size())))));
  return share_page(service, request, code, EmptyCode::unknown);
}

Result<Json> handle_share_info(ServiceContext& service, const HttpRequest& request) {
  auto found = look_up_share(service, request, query_text(request, "code"), true);
  if (!found) return found.failure();
  if (auto refusal = lookup_refusal(found->outcome)) return *refusal;
  return Json{{"data",
               {{"fileName", found->file.name},
                {"fileSize", found->file.size},
                {"requireApproval", found->share.require_approval}}},
              {"success", true}};
}

Result<Json> handle_share_submit(ServiceContext& service, const HttpRequest& request) {
  auto found = look_up_share(service, request, query_text(request, "code"), true);
  if (!found) return found.failure();
  if (auto refusal = lookup_refusal(found->outcome)) return *refusal;
  const std::int64_t now = service.now();
  // Every grant has a key of its own, so none is "already used". It is counted before anything
  // is handed out and given back when nothing new was.
  AddressRateLimit& grants = service.share_limits->grants;
  const std::string grant_key = uuid_v4_simple();
  if (!grants.admit(request.peer_ip, grant_key, now)) return rate_limited();
  auto handed = hand_out(service, request, *found, now);
  if (!handed || !handed->counts) grants.release(request.peer_ip, grant_key);
  if (!handed) return handed.failure();
  return std::move(handed->reply);
}

Result<Json> handle_share_approval_check(ServiceContext& service, const HttpRequest& request) {
  const std::string request_id = query_text(request, "requestId");
  if (request_id.empty()) return error_json("PROTO_BAD_REQUEST", "Missing requestId");
  const auto now = static_cast<std::uint64_t>(service.now());
  return service.state.share_approvals.with([&](std::vector<ShareApproval>& approvals) -> Json {
    const ShareApproval* approval = find_share_approval(approvals, request_id);
    if (approval == nullptr) {
      const bool expired = service.share_limits->expired_approvals.contains(request_id);
      return share_failure("SHARE_APPROVAL_TIMEOUT",
                           expired ? share_text::kApprovalExpired : share_text::kApprovalUnknown);
    }
    if (now > approval->expires_at) {
      return share_failure("SHARE_APPROVAL_TIMEOUT", share_text::kApprovalExpired);
    }
    if (approval->status == kApprovalApproved) {
      return Json{{"data",
                   {{"downloadToken", approval->download_token.value_or("")},
                    {"fileName", approval->file_name},
                    {"fileSize", approval->file_size},
                    {"status", "approved"}}},
                  {"success", true}};
    }
    if (approval->status == kApprovalRejected) {
      return share_failure("SHARE_APPROVAL_REJECTED", share_text::kRejected);
    }
    return Json{{"data", {{"status", "pending"}}}, {"success", true}};
  });
}

}  // namespace ombrelin::http
