// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_transfer/transfer_client.h"
#include "identity_auth/bytes.h"
#include "state/app_state.h"
#include "state/result.h"

// One chunk of a file to the receiver, encrypted end to end when the transfer has a key, with
// retries.
namespace ombrelin::file_transfer {

inline constexpr std::string_view kChunkPath = "/api/v1/files/chunk";
inline constexpr int kChunkRetries = 6;
inline constexpr std::chrono::milliseconds kChunkTimeout{15000};

// The key of one transfer: made once, copied to every upload thread.
struct TransferEncryption {
  Bytes session_key;
  std::string key_check;
};

// A chunk's bytes, not zero-filled before the file is read into them.
struct ChunkBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;

  static ChunkBuffer of_size(std::size_t size) {
    return {std::make_unique_for_overwrite<std::uint8_t[]>(size), size, size};
  }
  ByteView view() const { return {bytes.get(), size}; }
  std::span<std::uint8_t> span() { return {bytes.get(), size}; }
};

// Chunk buffers of one transfer, handed back once sent: fresh memory for every chunk would be
// faulted in page by page.
class BufferPool {
 public:
  ChunkBuffer take(std::size_t size);
  void give(ChunkBuffer buffer);

 private:
  std::mutex mutex_;
  std::vector<ChunkBuffer> free_;
};

// What one upload thread needs to send its chunk.
struct ChunkJob {
  std::string ip;
  std::uint16_t port = 0;
  std::string file_name;
  std::string transfer_id;
  std::string own_device_id;
  ChunkBuffer data;
  // Where a chunk that goes in plain is sent from instead of `data` (then empty): its bytes in the
  // file, which never pass through this process.
  std::optional<FileBytes> file;
  std::string digest;  // SHA-256 of the chunk's plain bytes, lower-case hex
  std::optional<std::string> f2f_token;
  std::atomic<std::uint64_t>* transferred = nullptr;
  std::uint64_t file_size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t index = 0;
  std::optional<TransferEncryption> encryption;
  // The wait before retry n is n times this step.
  std::chrono::milliseconds retry_step{500};
  // Where `data` goes back once the chunk is sent; none in tests that make their own.
  BufferPool* pool = nullptr;
};

// Sends the chunk; success, or the error text after the retries ("TRANSFER_CANCELLED" at once
// when the transfer is cancelled here or by the receiver).
Status upload_chunk(ChunkJob job);

// The chunk request's headers; each attempt renews "X-Request-Id". `chunk_sha256` is the digest
// of the plain data and `iv` the encryption's (empty in plain).
HttpHeaders chunk_headers(const ChunkJob& job, std::uint64_t plain_size,
                          std::string_view chunk_sha256, ByteView iv);

// Whether the transfer to `ip` is encrypted: none when encryption is off or the receiver has no
// stored keys; E2E_CIPHER_INIT_FAILED with the cause when the keys cannot be read or used, as
// a post to the same device fails.
Result<std::optional<TransferEncryption>> e2e_setup_for_transfer(AppState& state,
                                                                 std::string_view ip);

// Judges a reply of the chunk or finish route: success for status 200 unless the body is an
// object whose "success" is false; else the body's "code", or "message", or `fallback`.
Status judge_reply(const TransferReply& reply, std::string_view fallback);
// The body's "code" (or, without it, "message") text when it is an object holding one;
// `fallback` when the key holds no text; nothing when the body holds neither key.
std::optional<std::string> reply_error_text(const Json& body, std::string_view fallback);

// "req-" and the time in milliseconds.
std::string request_id();

}  // namespace ombrelin::file_transfer
