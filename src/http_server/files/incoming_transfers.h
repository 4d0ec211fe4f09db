// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http_server/files/staging.h"
#include "identity_auth/digest.h"
#include "os/file_descriptor.h"

namespace ombrelin::http {

// What this process keeps in memory about one staging of an incoming transfer: the open staging
// file, the locks that order chunk writes against finish and cancel, the whole-file SHA-256 as
// far as the chunks have arrived in order, and the address its verified chunks came from.
// Everything here can be rebuilt from the staging on disk, except the digest, which the finish
// then computes by reading the staged file.
class IncomingTransfer : public std::enable_shared_from_this<IncomingTransfer> {
 public:
  IncomingTransfer(std::string transfer_id, std::filesystem::path chunks_dir)
      : transfer_id_(std::move(transfer_id)), chunks_dir_(std::move(chunks_dir)) {}
  ~IncomingTransfer();
  IncomingTransfer(const IncomingTransfer&) = delete;
  IncomingTransfer& operator=(const IncomingTransfer&) = delete;

  const std::string& transfer_id() const { return transfer_id_; }
  const std::filesystem::path& chunks_dir() const { return chunks_dir_; }

  // Chunk writes hold it shared; whatever creates, replaces or removes the staging holds it alone.
  std::shared_mutex staging;
  // Held by a finish from start to end, so that only one finish of the transfer runs at a time.
  std::mutex finishing;
  // Held around each buffered write into the staging file: writers of one file queue on its inode
  // lock in the kernel, spinning, which cost several times the writes themselves; here they sleep.
  std::mutex writes;
  // The layout of the staging file that `data` holds open; both change under `staging` alone.
  std::optional<ChunkLayout> layout;
  std::string source_device_id;
  os::FileDescriptor data;
  // The same file for direct writes, when its file system takes them; `direct_refused` once it
  // turned out not to.
  os::FileDescriptor direct;
  std::atomic<bool> direct_refused{false};

  // Feeds a verified chunk's plain bytes into the whole-file digest, on another thread once the
  // chunks before it are in. They are kept in memory within a budget: past it the caller waits
  // while the digest thread frees room, or, when nothing can, the digest is given up and the
  // finish reads the file instead. The transfer must be owned by a shared_ptr.
  void digest_chunk(std::uint64_t index, std::string plain);
  // The staged bytes changed behind the digest (a chunk replaced, staging found on disk).
  void give_up_digest();
  // Starts the digest afresh (the staging was emptied).
  void restart_digest();
  // The lower-case hex digest when every chunk went into it in order; the digest is used up.
  std::optional<std::string> take_digest(std::uint64_t chunk_count);

  // The right to write one chunk index: a second writer of the same index waits for the first,
  // so the stored bytes, their record and the digest come from one body.
  class ChunkClaim {
   public:
    ChunkClaim(IncomingTransfer& transfer, std::uint64_t index)
        : transfer_(&transfer), index_(index) {}
    ChunkClaim(const ChunkClaim&) = delete;
    ChunkClaim& operator=(const ChunkClaim&) = delete;
    ~ChunkClaim() { transfer_->release_chunk(index_); }

   private:
    IncomingTransfer* transfer_;
    std::uint64_t index_;
  };
  [[nodiscard]] ChunkClaim claim_chunk(std::uint64_t index);

  void note_chunk_address(std::string_view address);
  std::string chunk_address() const;

  // The file system ran out of space under the transfer: its staging is released and its chunks
  // are refused until its sender starts it over. True for the call that ended it.
  bool end_for_lack_of_space(std::string_view sender);
  // Whether it ended so, for chunks from this sender.
  bool ended_for_lack_of_space(std::string_view sender) const;
  // The sender asks afresh what is staged (nothing): a new attempt may stage again.
  void start_over();

 private:
  void drop_pending();
  void digest_pending();
  // Reserves room for `bytes` more pending bytes (under `mutex_`).
  bool room_for(std::size_t bytes);
  void release_chunk(std::uint64_t index);

  const std::string transfer_id_;
  const std::filesystem::path chunks_dir_;
  mutable std::mutex mutex_;
  std::optional<Sha256> hasher_ = Sha256();
  std::uint64_t next_index_ = 0;
  std::map<std::uint64_t, std::string> pending_;
  std::size_t pending_bytes_ = 0;
  bool digesting_ = false;
  std::condition_variable digested_;
  std::string chunk_address_;
  std::optional<std::string> out_of_space_sender_;
  std::mutex writing_mutex_;
  std::condition_variable chunk_released_;
  std::set<std::uint64_t> writing_;
};

// Out-of-order chunks kept for the digest, per transfer and in all.
inline constexpr std::size_t kMaxPendingBytesPerTransfer = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxPendingBytes = 256 * 1024 * 1024;

// The stagings this process works on, by chunks folder. Entries nobody uses are dropped, least
// recently used first, beyond `capacity`.
class IncomingTransfers {
 public:
  explicit IncomingTransfers(std::size_t capacity = 256) : capacity_(capacity) {}

  // The entry of the staging, made when missing. `created` tells whether it was.
  std::shared_ptr<IncomingTransfer> get(const std::filesystem::path& chunks_dir,
                                        std::string_view transfer_id, bool* created = nullptr);
  std::shared_ptr<IncomingTransfer> find(const std::filesystem::path& chunks_dir) const;
  // Every entry of that transfer id (senders have folders of their own).
  std::vector<std::shared_ptr<IncomingTransfer>> find_by_id(std::string_view transfer_id) const;
  void forget(const std::filesystem::path& chunks_dir);

 private:
  struct Entry {
    std::shared_ptr<IncomingTransfer> transfer;
    std::uint64_t last_used = 0;
  };
  void drop_unused();

  std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::uint64_t uses_ = 0;
  mutable std::map<std::string, Entry, std::less<>> entries_;
};

// The staged file of a chunks folder.
std::filesystem::path staging_file_path(const std::filesystem::path& chunks_dir);

}  // namespace ombrelin::http
