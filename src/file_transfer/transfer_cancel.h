// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Cancelling a transfer: the registry stops it, the transfer client tells its receiver.
namespace ombrelin::file_transfer {

// Marks the transfer cancelled, shuts down the sockets of its requests in flight and, for an
// outgoing transfer with a recorded receiver, tells that receiver on a thread of its own.
void cancel_transfer(std::string_view transfer_id);

// Tells the receiver that the transfer is cancelled; one try, outcome discarded.
void notify_peer_cancel(const std::string& ip, std::uint16_t port, const std::string& transfer_id);

}  // namespace ombrelin::file_transfer
