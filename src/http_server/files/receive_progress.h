// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "state/guarded.h"

namespace ombrelin::http {

// One incoming transfer whose chunk bodies are arriving.
struct ReceiveProgress {
  std::string file_name;
  std::string source_device_id;
  std::chrono::steady_clock::time_point started_at;
  std::chrono::steady_clock::time_point last_event_at;
  std::uint64_t received = 0;  // body bytes, adding with saturation
  std::uint64_t total = 0;
};

using ReceiveProgressMap = std::map<std::string, ReceiveProgress, std::less<>>;

// Incoming transfers by id, from their first body bytes to their completion or cancel. Transfers
// that never end are dropped oldest first once there are this many.
inline constexpr std::size_t kMaxReceiveProgress = 1024;
inline Guarded<ReceiveProgressMap> RECEIVE_PROGRESS;

// Counts new body bytes of a bound sender's chunk and emits "transfer-progress" at most once per
// 100 ms per transfer (never 100 percent before the completion).
void update_receive_progress(shell::Shell* shell, std::string_view transfer_id,
                             std::string_view file_name, std::uint64_t file_size,
                             std::string_view source_device_id, std::uint64_t new_bytes);

// One "transfer-progress" event of the receiving side: "transferring" after a stored chunk,
// "completed" (with the file path), "cancelled" or "failed" (with the error), which also end the
// transfer's entry.
struct ChunkProgress {
  std::string_view transfer_id;
  std::string_view file_name;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string_view status;
  std::string_view source_device_id;
  std::optional<std::string> file_path{};
  std::optional<std::string> error{};
};
void emit_chunk_progress(shell::Shell* shell, const ChunkProgress& progress);

// Removes and gives the transfer's entry; the caller holds the lock of RECEIVE_PROGRESS.
std::optional<ReceiveProgress> take_receive_progress(ReceiveProgressMap& entries,
                                                     std::string_view transfer_id);

}  // namespace ombrelin::http
