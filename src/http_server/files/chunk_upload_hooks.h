// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "transport/request_reader.h"

namespace ombrelin::http {

// What the header section of a chunk upload says about the file it belongs to.
struct ChunkUploadHead {
  std::string transfer_id;
  std::string file_name;  // percent-decoded
  std::uint64_t file_size = 0;
  std::string source_device_id;  // "unknown" when the header is absent
};

// The head of a POST to the chunk route with a transfer id; nothing for any other request.
std::optional<ChunkUploadHead> chunk_upload_head(const HttpRequest& head);

// What runs while a chunk's body arrives: the cancel test after each receive (a cancelled
// chunk's body is then read off and dropped), and the receive progress for a bound sender.
struct ChunkUploadHooks {
  std::function<bool(std::string_view transfer_id)> is_cancelled;
  std::function<void(const ChunkUploadHead& head, std::size_t new_bytes)> progress;
};

// The body observer of chunk uploads; makes no observer when neither hook is set.
ObserverFactory chunk_upload_observer(AppState& state, ChunkUploadHooks hooks);

}  // namespace ombrelin::http
