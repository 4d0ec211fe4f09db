// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "file_transfer/transfer_client.h"
#include "state/app_state.h"
#include "state/json.h"
#include "state/result.h"

// One local file to one peer: offset query, parallel chunks, progress, pause, cancel and the
// finish request with the whole file's digest.
namespace ombrelin::file_transfer {

inline constexpr std::uint64_t kMobileChunkSize = 4ULL << 20;
inline constexpr std::uint64_t kDesktopChunkSize = 8ULL << 20;
inline constexpr std::size_t kUploadConcurrency = 4;
// Chunks read ahead of the uploads: the reader keeps well ahead of the network, and each buffer
// is fresh memory for the first send.
inline constexpr std::size_t kChunkQueueCapacity = 2;
inline constexpr std::chrono::milliseconds kProgressPeriod{100};
inline constexpr std::chrono::milliseconds kPausePoll{100};
inline constexpr std::chrono::milliseconds kOffsetTimeout{15000};
inline constexpr std::string_view kOffsetPath = "/api/v1/files/offset";
inline constexpr std::string_view kFinishPath = "/api/v1/files/finish";

// Where events go: the windows in the program, a recorder in tests.
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

// What a transfer needs from the program.
struct TransferContext {
  AppState& state;
  EventSink emit;
  // The wait before chunk retry n is n times this step.
  std::chrono::milliseconds retry_step{500};
};

struct UploadRequest {
  std::string ip;
  std::uint16_t port = 0;
  std::string file_path;
  std::string own_device_id;
  std::optional<std::string> transfer_id;  // made when absent
  std::optional<std::string> f2f_token;    // an empty token is still a token
};

// The transfer id (absent only when the file check failed first) and, on failure, the error.
struct UploadOutcome {
  std::optional<std::string> transfer_id;
  std::optional<std::string> error;
};

// Blocks until the transfer has ended. Emits the first "transferring" event and, on success, the
// "completed" one; a failure is returned for the caller to report.
UploadOutcome upload_file_chunked(const TransferContext& context, const UploadRequest& request);

// "transfer-{ms}-{pid}-{n}": the counter keeps ids of one process apart within a millisecond.
std::string new_transfer_id();

// The last component of the path when it is valid text, else "unknown".
std::string transfer_file_name(const std::string& path);

// 8 MiB for a receiver stored as a desktop system, 4 MiB for mobile and unknown receivers.
std::uint64_t chunk_size_for(const Json& devices, std::string_view ip);

struct ChunkLayout {
  std::uint64_t file_size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;

  static ChunkLayout of(std::uint64_t file_size, std::uint64_t chunk_size);
  std::uint64_t length_of(std::uint64_t index) const;
};

// The chunks the receiver already holds, from its offset reply. A reply that reports the file
// complete ends the transfer before this is asked.
std::set<std::uint64_t> resume_set(const Json& offset_reply, const ChunkLayout& layout);

// How long the finish request may take: the receiver verifies the whole file before it answers.
std::chrono::milliseconds finish_timeout(std::uint64_t file_size);

// Emits "transfer-progress" with the payload of progress_payload and the error, when given.
void emit_transfer_progress(const EventSink& emit, std::string_view transfer_id,
                            std::string_view file_name, std::uint64_t transferred,
                            std::uint64_t total, std::string_view status,
                            std::optional<std::string_view> error = std::nullopt);

}  // namespace ombrelin::file_transfer
