// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/json.h"
#include "state/result.h"

// Process-wide registries through which other threads stop, pause and report running transfers.
// Each registry has a lock of its own, taken alone and only for one map operation.
namespace ombrelin::file_transfer {

inline constexpr std::string_view kTransferCancelled = "TRANSFER_CANCELLED";
inline constexpr std::string_view kTransferProgressEvent = "transfer-progress";
inline constexpr std::string_view kCancelPath = "/api/v1/files/cancel";

// Ids of incoming transfers stay cancelled until the program ends; beyond this many the oldest
// cancelled id is forgotten, so a peer cannot make the set grow without end.
inline constexpr std::size_t kMaxCancelledTransfers = 4096;

// Where an outgoing transfer sends to.
struct TransferEndpoint {
  std::string ip;
  std::uint16_t port = 0;
};

// What a request keeps while its socket is registered for a transfer.
struct SocketRegistration {
  std::string transfer_id;
  std::uint64_t number = 0;
};

// The cancel test: true when the id is in the cancelled set.
bool is_transfer_cancelled(std::string_view transfer_id);

// Marks the transfer cancelled and shuts down the sockets of its requests in flight. Gives the
// recorded receiver of an outgoing transfer, for cancel_transfer (transfer_cancel.h) to tell.
std::optional<TransferEndpoint> stop_transfer(std::string_view transfer_id);

// Registers a duplicate of the socket `fd` under the transfer, so that cancel_transfer can shut
// the connection down. The duplicate belongs to the registry.
Result<SocketRegistration> register_transfer_socket(std::string_view transfer_id, int fd);
// Closes and forgets the registered duplicate; nothing when cancel_transfer took it already.
void unregister_transfer_socket(const SocketRegistration& registration);
// How many sockets are registered for the transfer (for tests and diagnostics).
std::size_t registered_socket_count(std::string_view transfer_id);

// The receiver of an outgoing transfer, replacing an earlier entry of the id.
void record_transfer_peer(std::string_view transfer_id, TransferEndpoint endpoint);
std::optional<TransferEndpoint> remove_transfer_peer(std::string_view transfer_id);
// A copy of the receiver of an outgoing transfer; the entry stays.
std::optional<TransferEndpoint> transfer_peer(std::string_view transfer_id);

// The two id sets.
enum class TransferSet { cancelled, paused };
// Removes the id from the set; true when it was there.
bool remove_transfer_id(TransferSet set, std::string_view transfer_id);

// The pause registry: the sending loop holds its next chunk while the id is in it.
void pause_transfer(std::string_view transfer_id);
void resume_transfer(std::string_view transfer_id);
bool is_transfer_paused(std::string_view transfer_id);

// Whole percent: 100 when total is 0, else transferred x 100 (saturating) / total, capped at 100.
std::uint64_t progress_percent(std::uint64_t transferred, std::uint64_t total);

// The payload of "transfer-progress" with the keys always present; "speed" is 0. Callers add keys
// or replace "speed".
Json progress_payload(std::string_view transfer_id, std::string_view file_name,
                      std::uint64_t transferred, std::uint64_t total, std::string_view status);

}  // namespace ombrelin::file_transfer
