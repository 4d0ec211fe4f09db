// SPDX-License-Identifier: MIT
#include "state/share_approvals.h"

#include <algorithm>

namespace ombrelin {

// Searches, counts and purges download requests in a vector that the caller owns. Counting and the
// pending lookup share awaits_answer as their one test of what is still open. Returned pointers
// point into the vector, so adding or purging records can leave them dangling.
ShareApproval* find_share_approval(std::vector<ShareApproval>& approvals,
                                   std::string_view request_id) {
  const auto found = std::ranges::find(approvals, request_id, &ShareApproval::request_id);
  return found == approvals.end() ? nullptr : &*found;
}

ShareApproval* pending_approval_of(std::vector<ShareApproval>& approvals, std::string_view share_id,
                                   std::string_view requester_ip, std::uint64_t now) {
  const auto found = std::ranges::find_if(approvals, [&](const ShareApproval& approval) {
    return approval.share_id == share_id && approval.requester_ip == requester_ip &&
           awaits_answer(approval, now);
  });
  return found == approvals.end() ? nullptr : &*found;
}

std::size_t pending_approval_count(const std::vector<ShareApproval>& approvals, std::uint64_t now) {
  return static_cast<std::size_t>(std::ranges::count_if(
      approvals, [&](const ShareApproval& approval) { return awaits_answer(approval, now); }));
}

// The expiry moment itself still counts: with expires_at 1000, a request can be answered at 1000
// and not at 1001. The purge uses the same bound, so it does not remove a request that still
// awaits its answer.
bool awaits_answer(const ShareApproval& approval, std::uint64_t now) {
  return approval.status == kApprovalPending && now <= approval.expires_at;
}

std::vector<std::string> purge_expired_approvals(std::vector<ShareApproval>& approvals,
                                                 std::uint64_t now) {
  std::vector<std::string> purged;
  std::erase_if(approvals, [&](ShareApproval& approval) {
    if (now <= approval.expires_at) return false;
    // The id can be moved out because the record is erased right after. Answered records go too,
    // since only the expiry is tested.
    purged.push_back(std::move(approval.request_id));
    return true;
  });
  return purged;
}

}  // namespace ombrelin
