// SPDX-License-Identifier: MIT
#include "http_server/messages/f2f_grants.h"

#include <map>

#include "http_server/gates.h"
#include "identity_auth/random.h"

namespace ombrelin::http {
namespace {

using GrantMap = std::map<std::string, F2fGrant>;

constexpr std::string_view kMappedPrefix = "::ffff:";

void replace_device_grant(GrantMap& grants, F2fGrant grant) {
  std::erase_if(grants,
                [&](const auto& entry) { return entry.second.device_id == grant.device_id; });
  std::string token = grant.token;
  grants.insert_or_assign(std::move(token), std::move(grant));
}

bool same_holder_address(std::string_view grant_ip, std::string_view peer_ip) {
  const std::string_view holder = without_mapped_prefix(grant_ip);
  return !holder.empty() && holder == without_mapped_prefix(peer_ip);
}

// The holder of the grant when it is in force for the request (an expired one is removed).
std::optional<std::string> grant_in_force(AppState& state, std::string_view token,
                                          std::string_view device_id, std::string_view peer_ip,
                                          std::int64_t now_ms) {
  auto holder = state.f2f_grants.with([&](GrantMap& grants) -> std::optional<std::string> {
    const auto found = grants.find(std::string(token));
    if (found == grants.end()) return std::nullopt;
    const F2fGrant& grant = found->second;
    if (now_ms > grant.expires_at) {
      grants.erase(found);
      return std::nullopt;
    }
    if (!device_id.empty() && device_id != grant.device_id) return std::nullopt;
    if (!same_holder_address(grant.ip, peer_ip)) return std::nullopt;
    return grant.device_id;
  });
  return holder.value_or(std::nullopt);
}

}  // namespace

std::string new_f2f_token(std::int64_t issued_at_ms) {
  return "f2f-token-" + uuid_v4() + "-" + std::to_string(issued_at_ms);
}

void store_f2f_grant(AppState& state, F2fGrant grant) {
  (void)state.f2f_grants.with(
      [&](GrantMap& grants) { replace_device_grant(grants, std::move(grant)); });
}

bool store_f2f_grant_while_active(AppState& state, F2fGrant grant) {
  // The switch-off stores the flag before it clears the map under this lock, so either this
  // grant is cleared with the rest or it sees the mode off.
  auto stored = state.f2f_grants.with([&](GrantMap& grants) {
    if (!state.f2f_active) return false;
    replace_device_grant(grants, std::move(grant));
    return true;
  });
  return stored.value_or(false);
}

void clear_f2f_grants(AppState& state) {
  (void)state.f2f_grants.with([](GrantMap& grants) { grants.clear(); });
}

bool check_f2f_grant(AppState& state, std::string_view token, std::string_view device_id,
                     std::string_view peer_ip, std::int64_t now_ms) {
  return f2f_grant_holder(state, token, device_id, peer_ip, now_ms).has_value();
}

std::optional<std::string> f2f_grant_holder(AppState& state, std::string_view token,
                                            std::string_view device_id, std::string_view peer_ip,
                                            std::int64_t now_ms) {
  if (!state.f2f_active) return std::nullopt;
  auto holder = grant_in_force(state, token, device_id, peer_ip, now_ms);
  // Checked on every use, apart from the grants' lock: a grant under an id bound since (by any
  // path) has ended.
  if (holder && is_device_bound(state, *holder)) {
    end_f2f_grants_of(state, {*holder});
    return std::nullopt;
  }
  return holder;
}

std::string_view without_mapped_prefix(std::string_view ip) {
  if (ip.starts_with(kMappedPrefix)) ip.remove_prefix(kMappedPrefix.size());
  return ip;
}

}  // namespace ombrelin::http
