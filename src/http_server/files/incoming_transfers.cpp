// SPDX-License-Identifier: MIT
#include "http_server/files/incoming_transfers.h"

#include <algorithm>
#include <atomic>

#include "state/blocking_pool.h"

namespace ombrelin::http {
namespace {

// Keeps the in-memory side of incoming transfers: a registry of entries by chunks folder, and in
// each entry a SHA-256 that advances in chunk order while chunks arrive in any order. Early chunks
// wait in `pending_`, limited per transfer and by this process-wide count, until the chunk before
// them is hashed. `mutex_` guards the digest state, and `digesting_` marks the one run that may
// use the hasher without it. Claims on chunk indices have a mutex of their own.
std::atomic<std::size_t> pending_in_all{0};

// Transfers have separate mutexes, so the shared limit is kept by compare-and-swap; a failed
// exchange reloads `held` and the limit is tested again. With 250 MiB held, a request for 10 MiB
// is refused, as 260 exceeds 256.
bool reserve_pending(std::size_t bytes) {
  std::size_t held = pending_in_all.load();
  do {
    if (held + bytes > kMaxPendingBytes) return false;
  } while (!pending_in_all.compare_exchange_weak(held, held + bytes));
  return true;
}

}  // namespace

IncomingTransfer::~IncomingTransfer() {
  drop_pending();
}

// Call it only while no run is digesting. A chunk being hashed has left `pending_` but is still
// counted in `pending_bytes_`, and `digest_pending` would subtract it a second time.
void IncomingTransfer::drop_pending() {
  pending_in_all -= pending_bytes_;
  pending_bytes_ = 0;
  pending_.clear();
}

void IncomingTransfer::digest_chunk(std::uint64_t index, std::string plain) {
  std::unique_lock lock(mutex_);
  const auto unwanted = [&] { return !hasher_ || index < next_index_ || pending_.contains(index); };
  if (unwanted()) return;
  // Past the budget the chunk waits while the digest thread frees room, which slows its sender
  // down to the hashing; only when nothing can free room (a chunk missing before the ones held)
  // is the digest given up.
  while (!room_for(plain.size())) {
    if (!digesting_) {
      hasher_.reset();
      drop_pending();
      return;
    }
    digested_.wait(lock);
    // The wait released the mutex, so the digest may have been given up or the same chunk added
    // meanwhile.
    if (unwanted()) return;
  }
  pending_bytes_ += plain.size();
  pending_.emplace(index, std::move(plain));
  // A run in progress picks this chunk up itself. Otherwise one starts when the next index is
  // held: with 3 and 4 waiting and `next_index_` 2, the arrival of chunk 2 lets 2, 3 and 4 be
  // hashed.
  if (digesting_ || !pending_.contains(next_index_)) return;
  // The run that this chunk completes is hashed on a thread of its own, so that the chunk's reply
  // does not wait for it; one run at a time, in order.
  digesting_ = true;
  // `digest_pending` locks the same mutex, and it runs on this very thread when the pool refuses
  // the task.
  lock.unlock();
  std::shared_ptr<IncomingTransfer> self = shared_from_this();
  if (!blocking_pool().submit([self] { self->digest_pending(); })) digest_pending();
}

// The transfer's own limit is tested first, so a refusal there reserves nothing. On true the
// shared count is already raised, and the caller has to add the bytes to `pending_bytes_`.
bool IncomingTransfer::room_for(std::size_t bytes) {
  return pending_bytes_ + bytes <= kMaxPendingBytesPerTransfer && reserve_pending(bytes);
}

void IncomingTransfer::digest_pending() {
  std::unique_lock lock(mutex_);
  while (hasher_) {
    const auto next = pending_.find(next_index_);
    if (next == pending_.end()) break;
    const std::string run = std::move(next->second);
    pending_.erase(next);
    // Advanced before the mutex is released, so a duplicate of the chunk being hashed is
    // recognised as already taken.
    ++next_index_;
    // Only the thread that set `digesting_` touches the hasher meanwhile; whatever replaces or
    // ends the digest waits for it.
    Sha256* hasher = &*hasher_;
    lock.unlock();
    hasher->update(as_bytes(run));
    lock.lock();
    pending_bytes_ -= run.size();
    pending_in_all -= run.size();
    digested_.notify_all();
  }
  // Cleared under the same lock that found no next chunk, so a chunk added afterwards sees it
  // false and starts a new run.
  digesting_ = false;
  lock.unlock();
  digested_.notify_all();
}

void IncomingTransfer::give_up_digest() {
  std::unique_lock lock(mutex_);
  // A run holds a plain pointer to the hasher, which must not be destroyed under it.
  digested_.wait(lock, [&] { return !digesting_; });
  hasher_.reset();
  drop_pending();
}

void IncomingTransfer::restart_digest() {
  std::unique_lock lock(mutex_);
  digested_.wait(lock, [&] { return !digesting_; });
  hasher_.emplace();
  next_index_ = 0;
  drop_pending();
}

std::optional<std::string> IncomingTransfer::take_digest(std::uint64_t chunk_count) {
  std::unique_lock lock(mutex_);
  digested_.wait(lock, [&] { return !digesting_; });
  // Indices start at 0, so five chunks are complete when `next_index_` is 5. On a gap the digest
  // is left untouched.
  if (!hasher_ || next_index_ != chunk_count) return std::nullopt;
  std::string digest = to_hex(hasher_->finish());
  hasher_.reset();
  drop_pending();
  return digest;
}

bool IncomingTransfer::end_for_lack_of_space(std::string_view sender) {
  const std::lock_guard lock(mutex_);
  if (out_of_space_sender_) return false;
  out_of_space_sender_ = std::string(sender);
  return true;
}

bool IncomingTransfer::ended_for_lack_of_space(std::string_view sender) const {
  const std::lock_guard lock(mutex_);
  // An empty optional equals no sender, not even an empty name.
  return out_of_space_sender_ == sender;
}

void IncomingTransfer::start_over() {
  const std::lock_guard lock(mutex_);
  out_of_space_sender_.reset();
}

// The claim is built directly in the caller, without a copy, so its destructor releases the index
// exactly once. It must not outlive the transfer it points to.
IncomingTransfer::ChunkClaim IncomingTransfer::claim_chunk(std::uint64_t index) {
  std::unique_lock lock(writing_mutex_);
  chunk_released_.wait(lock, [&] { return !writing_.contains(index); });
  writing_.insert(index);
  return ChunkClaim(*this, index);
}

void IncomingTransfer::release_chunk(std::uint64_t index) {
  {
    const std::lock_guard lock(writing_mutex_);
    writing_.erase(index);
  }
  // Waiters for different indices share this condition, so all are woken and each tests its own.
  chunk_released_.notify_all();
}

void IncomingTransfer::note_chunk_address(std::string_view address) {
  const std::lock_guard lock(mutex_);
  if (chunk_address_ != address) chunk_address_ = address;
}

std::string IncomingTransfer::chunk_address() const {
  const std::lock_guard lock(mutex_);
  return chunk_address_;
}

std::shared_ptr<IncomingTransfer> IncomingTransfers::get(const std::filesystem::path& chunks_dir,
                                                         std::string_view transfer_id,
                                                         bool* created) {
  const std::lock_guard lock(mutex_);
  auto it = entries_.find(chunks_dir.native());
  if (created != nullptr) *created = it == entries_.end();
  if (it == entries_.end()) {
    // Room is made before the insertion, so the new entry can't be chosen for removal.
    drop_unused();
    it = entries_
             .emplace(
                 chunks_dir.native(),
                 Entry{std::make_shared<IncomingTransfer>(std::string(transfer_id), chunks_dir), 0})
             .first;
  }
  it->second.last_used = ++uses_;
  return it->second.transfer;
}

std::shared_ptr<IncomingTransfer> IncomingTransfers::find(
    const std::filesystem::path& chunks_dir) const {
  const std::lock_guard lock(mutex_);
  const auto it = entries_.find(chunks_dir.native());
  if (it == entries_.end()) return nullptr;
  it->second.last_used = ++uses_;
  return it->second.transfer;
}

std::vector<std::shared_ptr<IncomingTransfer>> IncomingTransfers::find_by_id(
    std::string_view transfer_id) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<IncomingTransfer>> found;
  for (const auto& [dir, entry] : entries_)
    if (entry.transfer->transfer_id() == transfer_id) found.push_back(entry.transfer);
  return found;
}

// Requests that hold the transfer keep it alive, but a later `get` for this folder makes a
// separate one with its own locks.
void IncomingTransfers::forget(const std::filesystem::path& chunks_dir) {
  const std::lock_guard lock(mutex_);
  entries_.erase(chunks_dir.native());
}

// Entries in use (held by a request) stay; their number is bounded by the service's workers.
void IncomingTransfers::drop_unused() {
  while (entries_.size() >= capacity_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // A count of 1 means that only the map holds the entry. When all are in use, the map grows
      // beyond its capacity.
      if (it->second.transfer.use_count() > 1) continue;
      if (oldest == entries_.end() || it->second.last_used < oldest->second.last_used) oldest = it;
    }
    if (oldest == entries_.end()) return;
    entries_.erase(oldest);
  }
}

std::filesystem::path staging_file_path(const std::filesystem::path& chunks_dir) {
  return chunks_dir / "file.part";
}

}  // namespace ombrelin::http
