// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"

namespace ombrelin {

// How long a browser waits for the owner's answer to its download request.
inline constexpr std::uint64_t kShareApprovalLifetimeMs = 300'000;

// At most this many requests wait for the owner at once, so browsers cannot flood the owner with
// prompts that each show and focus the main window.
inline constexpr std::size_t kMaxPendingApprovals = 16;

inline constexpr std::string_view kApprovalPending = "pending";
inline constexpr std::string_view kApprovalApproved = "approved";
inline constexpr std::string_view kApprovalRejected = "rejected";

// The first record with that request id; nullptr when there is none.
ShareApproval* find_share_approval(std::vector<ShareApproval>& approvals,
                                   std::string_view request_id);

// The pending, unexpired request that this browser address already made for the share.
ShareApproval* pending_approval_of(std::vector<ShareApproval>& approvals, std::string_view share_id,
                                   std::string_view requester_ip, std::uint64_t now);

// How many requests the owner may still answer.
std::size_t pending_approval_count(const std::vector<ShareApproval>& approvals, std::uint64_t now);

// Whether the owner may still answer the request.
bool awaits_answer(const ShareApproval& approval, std::uint64_t now);

// Drops the records whose expiry has passed (nobody can use them any more); their request ids.
std::vector<std::string> purge_expired_approvals(std::vector<ShareApproval>& approvals,
                                                 std::uint64_t now);

}  // namespace ombrelin
