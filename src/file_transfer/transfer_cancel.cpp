// SPDX-License-Identifier: MIT
#include "file_transfer/transfer_cancel.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "file_transfer/transfer_client.h"
#include "file_transfer/transfer_registry.h"

namespace ombrelin::file_transfer {

void cancel_transfer(std::string_view transfer_id) {
  const auto endpoint = stop_transfer(transfer_id);
  if (!endpoint) return;
  try {
    std::thread(notify_peer_cancel, endpoint->ip, endpoint->port, std::string(transfer_id))
        .detach();
  } catch (const std::system_error&) {
    // Without a thread the receiver is not told; it keeps its staging until its own clean-up.
  }
}

void notify_peer_cancel(const std::string& ip, std::uint16_t port, const std::string& transfer_id) {
  std::string path(kCancelPath);
  path += "?transferId=";
  path += percent_encode(transfer_id);
  const TransferRequest request{
      .host = ip,
      .port = port,
      .method = "POST",
      .path = path,
      .timeout = std::chrono::milliseconds(1500),
  };
  (void)send_http_request(request);
}

}  // namespace ombrelin::file_transfer
