// SPDX-License-Identifier: MIT
#include "file_transfer/chunk_sender.h"

#include <array>
#include <thread>

#include "db/device_store.h"
#include "db/settings.h"
#include "file_transfer/json_posts.h"
#include "file_transfer/transfer_registry.h"
#include "identity_auth/aes_gcm.h"
#include "identity_auth/base64.h"
#include "identity_auth/sealed_box.h"
#include "state/clock.h"
#include "state/log.h"
#include "state/trace.h"

namespace ombrelin::file_transfer {
namespace {

// Sends one chunk of a file over HTTP and keeps trying until the receiver accepts it, the transfer
// is cancelled or the attempts run out. upload_chunk seals the bytes when the job has a key,
// builds the headers once, then posts and judges the reply in a loop. The key comes from
// e2e_setup_for_transfer, asked once before the jobs are made. Buffers come from a BufferPool
// shared by the reading and uploading threads and go back to it when the upload ends.
constexpr std::string_view kChunkFailed = "chunk upload failed";

// The body of one chunk as it travels: the plain data, or its ciphertext (in the same buffer)
// and the tag.
struct ChunkBody {
  ChunkBuffer data;
  Bytes tag;
  Bytes iv;

  std::array<ByteView, 2> pieces() const { return {data.view(), ByteView(tag)}; }
};

Result<ChunkBody> chunk_body(ChunkJob& job) {
  ChunkBody body;
  body.data = std::move(job.data);
  if (!job.encryption) return body;
  // Sealing overwrites the plain bytes, so their digest has to be taken earlier. AES-GCM keeps the
  // length, so the ciphertext fits the same buffer and only the tag needs a second piece.
  auto sealed = aes_gcm_encrypt_in_place(job.encryption->session_key, body.data.span());
  if (!sealed) return sealed.failure();
  body.tag = std::move(sealed->tag);
  body.iv = std::move(sealed->iv);
  return body;
}

// Hands the chunk's buffer back to the transfer's pool on every way out.
struct ReturnToPool {
  BufferPool* pool;
  // A reference: the guard has to be declared after the buffer's owner, so that it is destroyed
  // first and still finds the buffer alive.
  ChunkBuffer& buffer;
  ~ReturnToPool() {
    if (pool != nullptr) pool->give(std::move(buffer));
  }
};

void set_request_id(HttpHeaders& headers) {
  for (auto& header : headers) {
    if (header.name == "X-Request-Id") header.value = request_id();
  }
}

// The first device stored at the address, as the device store lists them.
std::optional<Json> device_at(const Json& devices, std::string_view ip) {
  if (!devices.is_array()) return std::nullopt;
  for (const Json& device : devices) {
    if (json_text(device, "ip") == ip) return device;
  }
  return std::nullopt;
}

}  // namespace

// Takes the first free buffer that is large enough, else allocates one. The old bytes are still in
// it, so the caller must overwrite the full size.
ChunkBuffer BufferPool::take(std::size_t size) {
  std::lock_guard lock(mutex_);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->capacity < size) continue;
    ChunkBuffer buffer = std::move(*it);
    free_.erase(it);
    // Only the size shrinks; the capacity stays, so a 4 MiB buffer used for a last chunk of 1 MiB
    // can serve a full chunk again.
    buffer.size = size;
    return buffer;
  }
  return ChunkBuffer::of_size(size);
}

void BufferPool::give(ChunkBuffer buffer) {
  // A chunk sent from the file has no memory behind it, and pooling its empty buffer would only
  // lengthen the search in take.
  if (!buffer.bytes) return;
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(buffer));
}

std::string request_id() {
  return "req-" + std::to_string(now_millis());
}

std::optional<std::string> reply_error_text(const Json& body, std::string_view fallback) {
  if (!body.is_object()) return std::nullopt;
  for (const std::string_view key : {"code", "message"}) {
    const auto it = body.find(key);
    if (it == body.end()) continue;
    // The first key present decides, even when it holds no text: {"code": 7, "message": "busy"}
    // gives the fallback, not "busy".
    return it->is_string() ? it->get<std::string>() : std::string(fallback);
  }
  return std::nullopt;
}

Status judge_reply(const TransferReply& reply, std::string_view fallback) {
  // A body that is not JSON becomes null and cannot refuse, so status 200 with an empty body is a
  // success.
  const Json body = parse_json(reply.body).value_or(Json());
  const bool refused = body.is_object() && json_bool(body, "success") == false;
  if (reply.status == 200 && !refused) return {};
  return fail(reply_error_text(body, fallback).value_or(std::string(fallback)));
}

// "X-Chunk-Size" is the nominal size of the layout and "X-Chunk-Plain-Size" the real length, which
// differ for a short last chunk. The offset follows from the nominal one: chunk 2 of 4 MiB chunks
// starts at 8388608.
HttpHeaders chunk_headers(const ChunkJob& job, std::uint64_t plain_size,
                          std::string_view chunk_sha256, ByteView iv) {
  HttpHeaders headers{
      {"Content-Type", "application/octet-stream"},
      {"X-File-Name", percent_encode(job.file_name)},
      {"X-File-Size", std::to_string(job.file_size)},
      {"X-Transfer-Id", job.transfer_id},
      {"X-Source-Device-Id", job.own_device_id},
      {"X-Request-Id", request_id()},
      {"X-Chunk-Index", std::to_string(job.index)},
      {"X-Chunk-Offset", std::to_string(job.index * job.chunk_size)},
      {"X-Chunk-Size", std::to_string(job.chunk_size)},
      {"X-Chunk-Plain-Size", std::to_string(plain_size)},
      {"X-Chunk-Count", std::to_string(job.chunk_count)},
      {"X-Chunk-Sha256", std::string(chunk_sha256)},
  };
  if (job.f2f_token) headers.push_back({"X-F2F-Token", *job.f2f_token});
  if (job.encryption) {
    headers.push_back({"X-E2E-Encrypted", "true"});
    headers.push_back({"X-E2E-IV", base64_encode(iv)});
    headers.push_back({"X-E2E-Keycheck", job.encryption->key_check});
  }
  return headers;
}

Status upload_chunk(ChunkJob job) {
  const auto index = static_cast<std::int64_t>(job.index);
  const std::uint64_t plain_size = job.file ? job.file->length : job.data.size;
  trace::Span sealing("send.seal", job.encryption ? index : -1);
  // Sealed once, ahead of the retries: each attempt sends the same ciphertext, tag and IV, and
  // only the request id changes.
  auto body = chunk_body(job);
  sealing.end();
  if (!body) {
    ReturnToPool returned{job.pool, job.data};
    return body.failure();
  }
  ReturnToPool returned{job.pool, body->data};
  HttpHeaders headers = chunk_headers(job, plain_size, job.digest, body->iv);
  const auto pieces = body->pieces();

  const TransferRequest request{
      .host = job.ip,
      .port = job.port,
      .method = "POST",
      .path = kChunkPath,
      .headers = &headers,
      .body = pieces,
      .file_body = job.file,
      .timeout = kChunkTimeout,
      .transferred = job.transferred,
      .transfer_id = job.transfer_id,
  };

  std::string last_error(kChunkFailed);
  // One first attempt and kChunkRetries more. With six retries and a step of 500 ms the waits are
  // 0.5 s, 1 s and so on up to 3 s, 10.5 s in all.
  for (int attempt = 0; attempt <= kChunkRetries; ++attempt) {
    if (is_transfer_cancelled(job.transfer_id)) return fail(std::string(kTransferCancelled));
    if (attempt > 0) {
      std::this_thread::sleep_for(job.retry_step * attempt);
      // The wait can last seconds, so a cancel that came during it is honoured before anything is
      // posted.
      if (is_transfer_cancelled(job.transfer_id)) return fail(std::string(kTransferCancelled));
      log_out("[FileTransfer] Retrying chunk " + std::to_string(job.index) + " upload, attempt " +
              std::to_string(attempt) + "/" + std::to_string(kChunkRetries) + "...");
    }
    // The request points at these headers, so the change made here reaches the next post without
    // rebuilding the request.
    set_request_id(headers);
    trace::Span posting("send.chunk", index);
    auto reply = send_http_request(request);
    posting.end();
    if (!reply) {
      last_error = reply.error();
      continue;
    }
    auto judged = judge_reply(*reply, kChunkFailed);
    if (judged) return {};
    if (judged.error() == kTransferCancelled) return judged;
    last_error = judged.error();
  }
  return fail(std::move(last_error));
}

Result<std::optional<TransferEncryption>> e2e_setup_for_transfer(AppState& state,
                                                                 std::string_view ip) {
  using Setup = std::optional<TransferEncryption>;
  // An empty Setup means "send in plain" and a failure means "do not send". The two must stay
  // apart, or a key that cannot be read would let the file go out unencrypted.
  auto setup = state.db.with([&](db::Connection& db) -> Result<Setup> {
    auto enabled = db::e2e_enabled(db);
    if (!enabled) return enabled.failure();
    if (!*enabled) return Setup();
    auto devices = db::list_devices(db);
    if (!devices) return devices.failure();
    const auto device = device_at(*devices, ip);
    const auto device_id = device ? json_text(*device, "id") : std::nullopt;
    if (!device_id || device_id->empty()) return Setup();
    auto session_key = device_session_key(db, *device_id);
    if (!session_key) return session_key.failure();
    if (!*session_key) return Setup();
    auto key_check = key_check_value(**session_key);
    if (!key_check) return key_check.failure();
    return Setup(TransferEncryption{std::move(**session_key), std::move(*key_check)});
  });
  if (!setup) return cipher_init_failure(setup.error());
  return setup;
}

}  // namespace ombrelin::file_transfer
