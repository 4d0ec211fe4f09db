// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "http_server/files/incoming_transfers.h"
#include "http_server/files/staging.h"
#include "state/result.h"

namespace ombrelin::http {

// One verified chunk on its way into the staging.
struct VerifiedChunk {
  std::uint64_t index = 0;
  std::string plain;
  std::string digest;  // lower-case hex SHA-256 of `plain`
  std::string peer_ip;
};

// The failure of a chunk that arrives after its transfer finished or was cancelled.
inline constexpr std::string_view kStagingEnded = "the transfer has ended";

// Writes the chunk at its offset into the transfer's one staging file, made and preallocated to
// the whole file size by its first chunk, and then records the chunk ("{index}.chunk" holding its
// digest). A staging of another layout or sender is dropped first; a repeated chunk with the
// same digest is not written again. Fails with kStagingEnded, staging nothing, when the transfer
// finished or was cancelled. Fails with os::kNoSpace when the file does not fit the free space of
// the file system (checked before anything is staged) or the file system fills up under it: the
// transfer then ends (`ended_now` tells the call that ended it), its staging is closed and
// removed, and its later chunks fail so until its sender starts it over (IncomingTransfer).
Status stage_chunk(IncomingTransfers& incoming, const StagingPaths& paths, const UploadMeta& meta,
                   VerifiedChunk chunk, bool* ended_now = nullptr);

// The digest a chunk record holds; nothing when the chunk is not staged.
std::optional<std::string> staged_chunk_digest(const std::filesystem::path& chunks_dir,
                                               std::uint64_t index);

// The lower-case hex SHA-256 of the staged file, read from disk (for a staging whose chunks did
// not all pass through this process in order); fails when the file is not `size` bytes long.
Result<std::string> staged_file_digest(const std::filesystem::path& chunks_dir, std::uint64_t size);

// Removes the chunks folder with everything in it (failures ignored) and forgets its digest.
void drop_staging(IncomingTransfer& transfer, const std::filesystem::path& chunks_dir);

}  // namespace ombrelin::http
