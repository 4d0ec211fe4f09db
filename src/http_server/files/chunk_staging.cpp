// SPDX-License-Identifier: MIT
#include "http_server/files/chunk_staging.h"

#include <array>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "file_transfer/transfer_registry.h"
#include "os/staging_file.h"
#include "state/trace.h"

namespace ombrelin::http {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDigestLength = 64;

fs::path chunk_record_path(const fs::path& chunks_dir, std::uint64_t index) {
  return chunks_dir / (std::to_string(index) + ".chunk");
}

bool staging_matches(const IncomingTransfer& transfer, const UploadMeta& meta) {
  return transfer.layout == meta.layout && transfer.source_device_id == meta.source_device_id &&
         transfer.data;
}

// What the staging on disk holds for this transfer: usable for the request's layout and sender,
// or to be started afresh.
bool disk_staging_matches(const StagingPaths& paths, const UploadMeta& meta) {
  const auto stored = read_staging_meta(paths.meta_path);
  if (!stored) return false;
  const auto layout = meta_layout(*stored);
  std::error_code error;
  return layout && *layout == meta.layout &&
         json_text(*stored, "sourceDeviceId") == meta.source_device_id &&
         fs::file_size(staging_file_path(paths.chunks_dir), error) == meta.layout.file_size &&
         !error;
}

bool staging_ended(const StagingPaths& paths, std::string_view transfer_id) {
  std::error_code error;
  return fs::exists(paths.done_path, error) || file_transfer::is_transfer_cancelled(transfer_id);
}

Status fits_free_space(const fs::path& folder, std::uint64_t size) {
  std::error_code error;
  const fs::space_info space = fs::space(folder, error);
  if (error) return fail(error.message());
  if (space.available < size) return fail(std::string(os::kNoSpace));
  return {};
}

// Under the transfer's staging lock held alone.
Status open_staging(IncomingTransfer& transfer, const StagingPaths& paths, const UploadMeta& meta) {
  const trace::Span opening("recv.stage_open", static_cast<std::int64_t>(meta.layout.file_size));
  transfer.data.reset();
  transfer.direct.reset();
  transfer.layout.reset();
  const bool resuming = disk_staging_matches(paths, meta);
  if (!resuming) {
    drop_staging(transfer, paths.chunks_dir);
    if (auto fits =
            fits_free_space(paths.chunks_dir.parent_path().parent_path(), meta.layout.file_size);
        !fits) {
      return fits;
    }
    std::error_code error;
    fs::create_directories(paths.chunks_dir, error);
    if (error == std::errc::no_space_on_device) return fail(std::string(os::kNoSpace));
    if (error) return fail(error.message());
  }
  auto data = os::open_positioned_file(staging_file_path(paths.chunks_dir));
  if (!data) return data.failure();
  if (!resuming) {
    auto reserved = os::preallocate(*data, meta.layout.file_size);
    if (reserved) reserved = write_upload_meta(paths.meta_path, meta);
    if (!reserved) {
      drop_staging(transfer, paths.chunks_dir);
      return reserved;
    }
  } else if (!list_staging_dir(paths.chunks_dir).empty()) {
    // Chunks staged before this process knew the transfer never went into its digest.
    transfer.give_up_digest();
  }
  transfer.data = std::move(*data);
  transfer.direct = os::open_direct_writer(staging_file_path(paths.chunks_dir));
  transfer.direct_refused = false;
  transfer.layout = meta.layout;
  transfer.source_device_id = meta.source_device_id;
  return {};
}

Status store_chunk(IncomingTransfer& transfer, std::string_view bytes, std::uint64_t offset) {
  std::size_t direct = 0;
  if (!transfer.direct_refused) {
    const auto written = os::write_direct_at(transfer.direct, bytes, offset);
    if (!written) return written.failure();
    if (written->refused) transfer.direct_refused = true;
    direct = written->bytes;
  }
  if (direct == bytes.size()) return {};
  const std::lock_guard one_writer(transfer.writes);
  return os::write_at(transfer.data, bytes.substr(direct), offset + direct);
}

// Under the transfer's staging lock, shared, and the chunk's index claimed: what is recorded
// and digested is what this writer wrote.
// Its bytes are taken for the digest only once everything else succeeded: a caller may write the
// chunk again into a staging opened afresh.
Status write_chunk(IncomingTransfer& transfer, const StagingPaths& paths, VerifiedChunk& chunk) {
  const IncomingTransfer::ChunkClaim claim = transfer.claim_chunk(chunk.index);
  const auto index = static_cast<std::int64_t>(chunk.index);
  const auto staged = staged_chunk_digest(paths.chunks_dir, chunk.index);
  if (staged == chunk.digest) return {};
  // Bytes the digest may already hold are replaced.
  if (staged) transfer.give_up_digest();
  const std::uint64_t offset = transfer.layout->chunk_size * chunk.index;
  {
    const trace::Span writing("recv.write", index);
    if (auto stored = store_chunk(transfer, chunk.plain, offset); !stored) return stored;
  }
  trace::Span recording("recv.record", index);
  if (auto recorded =
          write_file_atomically(chunk_record_path(paths.chunks_dir, chunk.index), chunk.digest);
      !recorded) {
    return recorded;
  }
  recording.end();
  transfer.note_chunk_address(chunk.peer_ip);
  const trace::Span hashing("recv.hash_file", index);
  if (!staged) transfer.digest_chunk(chunk.index, std::move(chunk.plain));
  return {};
}

}  // namespace

std::optional<std::string> staged_chunk_digest(const fs::path& chunks_dir, std::uint64_t index) {
  std::ifstream in(chunk_record_path(chunks_dir, index), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than a digest, so a longer record is told apart.
  std::array<char, kDigestLength + 1> read{};
  in.read(read.data(), static_cast<std::streamsize>(read.size()));
  if (in.gcount() != static_cast<std::streamsize>(kDigestLength)) return std::nullopt;
  return std::string(read.data(), kDigestLength);
}

Result<std::string> staged_file_digest(const fs::path& chunks_dir, std::uint64_t size) {
  constexpr std::size_t kPiece = 1024 * 1024;
  std::ifstream in(staging_file_path(chunks_dir), std::ios::binary);
  if (!in) return fail("staged file is missing");
  std::string buffer(kPiece, '\0');
  Sha256 hasher;
  std::uint64_t total = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    hasher.update(as_bytes(std::string_view(buffer.data(), got)));
    total += got;
  }
  if (in.bad()) return fail("staged file cannot be read");
  if (total != size) return fail("staged file size mismatch");
  return to_hex(hasher.finish());
}

void drop_staging(IncomingTransfer& transfer, const fs::path& chunks_dir) {
  transfer.data.reset();
  transfer.direct.reset();
  transfer.layout.reset();
  std::error_code ignored;
  fs::remove_all(chunks_dir, ignored);
  transfer.restart_digest();
}

namespace {

Status stage_into(IncomingTransfer& transfer, const StagingPaths& paths, const UploadMeta& meta,
                  VerifiedChunk& chunk) {
  // The first chunk opens the staging alone, then writes beside the others like any chunk; a
  // staging removed meanwhile (a finish or cancel) is looked at again.
  constexpr int kMostRounds = 4;
  for (int round = 1;; ++round) {
    {
      std::shared_lock shared(transfer.staging);
      if (staging_matches(transfer, meta)) {
        auto written = write_chunk(transfer, paths, chunk);
        if (written || fs::exists(paths.chunks_dir)) return written;
      }
    }
    std::unique_lock alone(transfer.staging);
    if (staging_matches(transfer, meta) && fs::exists(paths.chunks_dir)) continue;
    if (transfer.ended_for_lack_of_space(meta.source_device_id)) {
      return fail(std::string(os::kNoSpace));
    }
    // A chunk still in flight when its transfer finished or was cancelled must not stage a
    // full-size file again that nothing would remove.
    if (staging_ended(paths, meta.transfer_id)) return fail(std::string(kStagingEnded));
    if (round == kMostRounds) return fail("the staging was removed while the chunk was written");
    if (auto opened = open_staging(transfer, paths, meta); !opened) return opened;
  }
}

}  // namespace

Status stage_chunk(IncomingTransfers& incoming, const StagingPaths& paths, const UploadMeta& meta,
                   VerifiedChunk chunk, bool* ended_now) {
  const auto transfer = incoming.get(paths.chunks_dir, meta.transfer_id);
  auto staged = stage_into(*transfer, paths, meta, chunk);
  if (staged || staged.error() != os::kNoSpace) return staged;
  // Nothing more of the file fits: its staging would only hold the space the rest cannot have,
  // and a later chunk must not stage it afresh over what is lost.
  const std::unique_lock alone(transfer->staging);
  drop_staging(*transfer, paths.chunks_dir);
  const bool ended = transfer->end_for_lack_of_space(meta.source_device_id);
  if (ended_now != nullptr) *ended_now = ended;
  return staged;
}

}  // namespace ombrelin::http
