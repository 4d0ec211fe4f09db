// SPDX-License-Identifier: MIT
#include "http_server/files/file_chunk_routes.h"

#include "file_transfer/transfer_registry.h"
#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "http_server/files/chunk_staging.h"
#include "http_server/files/receive_progress.h"
#include "http_server/gates.h"
#include "http_server/incoming_request.h"
#include "identity_auth/aes_gcm.h"
#include "identity_auth/base64.h"
#include "identity_auth/digest.h"
#include "identity_auth/sealed_box.h"
#include "os/staging_file.h"
#include "state/log.h"
#include "state/trace.h"
#include "transport/request_reader.h"

namespace ombrelin::http {
namespace {

// Receives files chunk by chunk and tells a sender which chunks are already held, so that it can
// resume. screen_file_chunk judges a chunk by its header section alone; handle_file_chunk then
// checks sender, headers and sizes, decrypts the body in place, hashes the plain bytes and hands
// them to stage_chunk. handle_file_offset reads the staging folder back. The routes share the
// service's incoming transfers: a full disk ends a transfer there, and an offset query clears that
// state. Refusals are ordinary Json replies, while a failed Result carries errors that have no
// reply of their own here.
constexpr std::uint64_t kDefaultChunkSize = 4 * 1024 * 1024;
constexpr std::string_view kUnboundLog = "[http] Rejecting file chunk from unbound device: ";
constexpr std::string_view kOtherAddressLog =
    "[http] Rejecting file chunk from another address than its bound device's: ";
constexpr std::string_view kPlaintextLog =
    "[http] Rejecting plaintext file chunk (insecure data not allowed)";
// Matches none of the codes decryption_refusal knows, so it is sent whole as the message of a
// PROTO_BAD_REQUEST reply.
constexpr std::string_view kTooShort = "PROTO_BAD_REQUEST: encrypted chunk is too short";

// What a chunk request says about its chunk besides the file.
struct ChunkHead {
  // Counted from zero: with three chunks the last index is 2.
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
  // The length before encryption; an encrypted body is longer by the GCM tag.
  std::uint64_t plain_size = 0;
  ChunkLayout layout;
  // Covers the plain bytes, so it can only be compared after decryption.
  std::string digest;
  bool encrypted = false;
};

// The fallbacks are values that later checks refuse: an index of UINT64_MAX is below no chunk
// count, and a count of 0 is rejected outright. A missing header therefore needs no error of its
// own.
ChunkHead chunk_head(const HttpRequest& request, std::uint64_t file_size) {
  return ChunkHead{
      .index = header_number(request, "x-chunk-index", UINT64_MAX),
      .offset = header_number(request, "x-chunk-offset", UINT64_MAX),
      .plain_size = header_number(request, "x-chunk-plain-size", 0),
      .layout = {file_size, header_number(request, "x-chunk-size", 0),
                 header_number(request, "x-chunk-count", 0)},
      .digest = digest_header(request, "x-chunk-sha256"),
      .encrypted = is_marked_encrypted(request),
  };
}

// Gates G, then B with the address check, then P; the refusal, or nothing when admitted.
std::optional<Json> chunk_sender_refusal(ServiceContext& service, const HttpRequest& request,
                                         const IncomingHead& head, bool encrypted) {
  // Returning here skips the plaintext gate as well as the binding check, so a device with a
  // face-to-face grant may send unencrypted chunks.
  if (holds_f2f_grant(service.state, request, head.f2f_token, head.source_device_id)) {
    return std::nullopt;
  }
  const SenderCheck check =
      check_transfer_sender(service, request, head.source_device_id, head.transfer_id,
                            SenderProof::address_or_decryption);
  if (check != SenderCheck::admitted) {
    // Only two log texts exist: every outcome other than not_bound is logged as an address
    // mismatch.
    log_err(std::string(check == SenderCheck::not_bound ? kUnboundLog : kOtherAddressLog) +
            head.source_device_id);
    return sender_refusal(check);
  }
  if (plaintext_rejected(service.state, encrypted)) {
    log_err(kPlaintextLog);
    return plaintext_refusal();
  }
  return std::nullopt;
}

// Has to pass before chunk_refusal computes with the layout, because the offset and length
// formulas assume an index inside the chunk count.
bool chunk_headers_valid(const ChunkHead& chunk, const IncomingHead& head) {
  const ChunkLayout& layout = chunk.layout;
  return is_sha256_hex(chunk.digest) && layout.file_size != 0 && layout.chunk_count != 0 &&
         chunk.index < layout.chunk_count && layout_is_sound(layout, kMaxBodyBytes) &&
         names_entry_in_folder(head.file_name) && staging_id_fits(head.transfer_id);
}

Json disk_full_refusal() {
  return error_json(error_code::kDiskFull, error_message::kDiskFull);
}

// The error string doubles as a code. decrypt_chunk_body returns either exactly one of these codes
// or free text, and the whole string is compared; free text becomes the message of a bad-request
// reply.
Json decryption_refusal(const std::string& error) {
  if (error == error_code::kTagMismatch) {
    return error_json(error_code::kTagMismatch, error_message::kTagMismatch);
  }
  if (error == error_code::kSessionMissing) {
    return error_json(error_code::kSessionMissing, error_message::kSessionMissing);
  }
  if (error == error_code::kDecryptionFailed) {
    return error_json(error_code::kDecryptionFailed, error_message::kDecryptionFailed);
  }
  return error_json(error_code::kBadRequest, error);
}

// The chunk's checks up to its plain data; the refusal, or nothing when the chunk is sound.
std::optional<Json> chunk_refusal(ServiceContext& service, HttpRequest& request,
                                  const IncomingHead& head, const ChunkHead& chunk) {
  // The sender is judged first, so one that is not admitted gets no verdict on its headers and
  // costs no decryption.
  if (auto refusal = chunk_sender_refusal(service, request, head, chunk.encrypted)) return refusal;
  if (!chunk_headers_valid(chunk, head)) {
    return error_json(error_code::kBadRequest, error_message::kInvalidChunkHeaders);
  }
  // The offset is redundant and has to agree with the index: with chunks of 4194304 bytes, chunk 2
  // must name offset 8388608.
  if (chunk.offset != chunk.layout.chunk_size * chunk.index ||
      chunk.plain_size != chunk_length(chunk.layout, chunk.index)) {
    return error_json(error_code::kRangeInvalid, error_message::kInvalidChunkRange);
  }
  // Checked before decryption, so once the body is opened and its tag cut off it is exactly
  // plain_size bytes long.
  if (request.body.size() != chunk.plain_size + (chunk.encrypted ? kGcmTagLength : 0)) {
    return error_json(error_code::kRangeInvalid, error_message::kChunkSizeMismatch);
  }
  // A plaintext chunk is traced as -1, since there is nothing to open.
  const trace::Span opening("recv.open", chunk.encrypted ? static_cast<std::int64_t>(chunk.index) : -1);
  // The body is passed a second time because it is overwritten in place. On success request.body
  // holds the plain bytes, which the caller then hashes and stages.
  if (auto opened = decrypt_chunk_body(service.state, request, head.source_device_id, request.body);
      !opened) {
    return decryption_refusal(opened.error());
  }
  return std::nullopt;
}

// A check that is not base64 or not JSON fails with its own text and ends as a bad request. Only a
// readable check that disagrees with the session key is reported as a tag mismatch.
Status check_key(ByteView session_key, std::string_view key_check) {
  auto text = base64_decode(key_check);
  if (!text) return text.failure();
  if (!parse_json(as_text(*text))) return fail("invalid key check JSON");
  if (!key_check_matches(session_key, key_check))
    return fail(std::string(error_code::kTagMismatch));
  return {};
}

// The query's chunk size: the default when absent, empty or not a number.
std::uint64_t queried_chunk_size(const HttpRequest& request) {
  const auto it = request.query.find("chunkSize");
  if (it == request.query.end()) return kDefaultChunkSize;
  return parse_unsigned(it->second, 10).value_or(kDefaultChunkSize);
}

// An absent and an unreadable number look the same to the caller, so a garbled chunkCount is
// derived from the sizes as if it had not been given.
std::optional<std::uint64_t> queried_number(const HttpRequest& request, const std::string& key) {
  const auto it = request.query.find(key);
  if (it == request.query.end()) return std::nullopt;
  auto value = parse_unsigned(it->second, 10);
  if (!value) return std::nullopt;
  return *value;
}

// The layout the offset query names; the chunk count follows from the sizes when not given.
std::optional<ChunkLayout> queried_layout(const HttpRequest& request) {
  ChunkLayout layout{queried_number(request, "fileSize").value_or(0), queried_chunk_size(request),
                     0};
  // An explicit chunkSize=0 parses as a number and so does not get the default; it is refused
  // before the chunk count is derived from it.
  if (layout.chunk_size == 0) return std::nullopt;
  layout.chunk_count = queried_number(request, "chunkCount")
                           .value_or(chunk_count_for(layout.file_size, layout.chunk_size));
  if (!layout_is_sound(layout, kMaxBodyBytes)) return std::nullopt;
  return layout;
}

// The fallback stands in only for an absent key: "deviceId=" yields an empty string, not
// "unknown".
std::string query_text(const HttpRequest& request, const std::string& key,
                       std::string_view fallback) {
  const auto it = request.query.find(key);
  return it == request.query.end() ? std::string(fallback) : it->second;
}

Json offset_reply(const ChunkLayout& layout, bool completed, std::uint64_t offset,
                  const std::vector<std::uint64_t>& staged) {
  return Json{{"chunkCount", layout.chunk_count},
              {"chunkSize", layout.chunk_size},
              {"completed", completed},
              {"offset", offset},
              {"receivedChunks", staged}};
}

// A meta file's members that are non-negative integers replace the query's.
ChunkLayout staged_layout(const Json& meta, ChunkLayout layout) {
  const auto replace = [&](std::string_view key, std::uint64_t& value) {
    if (const auto stored = json_i64(meta, key); stored && *stored >= 0) {
      value = static_cast<std::uint64_t>(*stored);
    }
  };
  // The stored layout wins because the chunks on disk are numbered by it. If the query says 8 MiB
  // and the meta file 4 MiB, the reply says 4 MiB, and the listed indices count 4 MiB chunks.
  replace("fileSize", layout.file_size);
  replace("chunkSize", layout.chunk_size);
  replace("chunkCount", layout.chunk_count);
  return layout;
}

}  // namespace

// Expects the ciphertext followed directly by the GCM tag and leaves only the plain bytes. A
// request not marked encrypted succeeds with its body untouched.
Status decrypt_chunk_body(AppState& state, const HttpRequest& request,
                          const std::string& source_device_id, std::string& body) {
  if (!is_marked_encrypted(request)) return {};
  const auto iv = header_value(request, "x-e2e-iv");
  if (!iv) return fail("Missing X-E2E-IV header");
  auto session_key = sender_session_key(state, source_device_id);
  if (!session_key) return session_key.failure();
  // The key check is optional but comes before decryption: with it a wrong key is reported as a
  // tag mismatch, without it only as a failed decryption.
  if (const auto key_check = header_value(request, "x-e2e-keycheck")) {
    if (auto matches = check_key(*session_key, *key_check); !matches) return matches;
  }
  // Keeps the unsigned subtraction below from wrapping around. A body of exactly the tag's length
  // passes and opens to zero bytes.
  if (body.size() < kGcmTagLength) return fail(std::string(kTooShort));
  auto iv_bytes = base64_decode(*iv);
  if (!iv_bytes) return iv_bytes.failure();
  const std::size_t plain_size = body.size() - kGcmTagLength;
  auto* bytes = reinterpret_cast<std::uint8_t*>(body.data());
  const Bytes tag(bytes + plain_size, bytes + body.size());
  // Opened where it lies: a chunk is megabytes long.
  if (!aes_gcm_decrypt_into(*session_key, *iv_bytes, ByteView(bytes, plain_size), tag,
                            std::span<std::uint8_t>(bytes, plain_size))) {
    return fail(std::string(error_code::kDecryptionFailed));
  }
  // Cuts off the tag, which would otherwise be hashed and written into the file.
  body.resize(plain_size);
  return {};
}

// Tests only the grant or the binding here; the address and plaintext gates wait for
// handle_file_chunk. Returning nothing means the request may go on.
std::optional<Json> screen_file_chunk(ServiceContext& service, const HttpRequest& head) {
  const IncomingHead file = incoming_head(head);
  if (!holds_f2f_grant(service.state, head, file.f2f_token, file.source_device_id) &&
      !is_device_bound(service.state, file.source_device_id)) {
    log_err(std::string(kUnboundLog) + file.source_device_id);
    return sender_refusal(SenderCheck::not_bound);
  }
  // The sender's retries of a transfer that ran out of space are told so before their bodies.
  for (const auto& transfer : service.incoming->find_by_id(file.transfer_id)) {
    // More than one transfer can be found under an id, so the sender is compared too and another
    // device's full disk does not refuse this one.
    if (transfer->ended_for_lack_of_space(file.source_device_id)) return disk_full_refusal();
  }
  return std::nullopt;
}

// A refusal is returned as a successful Result holding an error envelope, so callers cannot take a
// Result with a value to mean that the chunk was stored.
Result<Json> handle_file_chunk(ServiceContext& service, HttpRequest& request) {
  const IncomingHead head = incoming_head(request);
  // Comes before all other checks because a dropped body is no longer there: the size check would
  // report a range error instead of the cancellation.
  if (request.body_dropped || file_transfer::is_transfer_cancelled(head.transfer_id)) {
    return transfer_cancelled_refusal();
  }
  const ChunkHead chunk = chunk_head(request, head.file_size);
  const auto index = static_cast<std::int64_t>(chunk.index);
  trace::Span checking("recv.check", index);
  if (auto refusal = chunk_refusal(service, request, head, chunk)) return *refusal;
  checking.end();
  trace::Span hashing("recv.hash_chunk", index);
  // Computed from the received bytes after decryption. This value, not the header's, goes on to be
  // recorded with the chunk.
  std::string digest = sha256_hex(as_bytes(request.body));
  hashing.end();
  if (digest != chunk.digest) return error_json(error_code::kChecksumMismatch, "");

  auto place = incoming_place(service.state, head.source_device_id, head.transfer_id);
  if (!place) return place.failure();
  const UploadMeta meta{head.transfer_id, head.file_name, head.source_device_id, chunk.layout};
  bool ended_now = false;
  trace::Span staging("recv.stage", index);
  // The body and digest are moved out here, so neither may be read afterwards; the reply below
  // takes its size from the chunk's headers instead.
  auto staged = stage_chunk(*service.incoming, place->paths, meta,
                            {chunk.index, std::move(request.body), std::move(digest),
                             request.peer_ip},
                            &ended_now);
  if (!staged) {
    if (staged.error() == kStagingEnded) return transfer_cancelled_refusal();
    if (staged.error() != os::kNoSpace) return staged.failure();
    // Several chunks of one file can fail for space at the same time. Only the call that ended the
    // transfer reports it, so the failure is shown once.
    if (ended_now) {
      emit_chunk_progress(service.shell, {.transfer_id = head.transfer_id,
                                          .file_name = head.file_name,
                                          .total = head.file_size,
                                          .status = "failed",
                                          .source_device_id = head.source_device_id,
                                          .error = std::string(error_code::kDiskFull)});
    }
    return disk_full_refusal();
  }

  staging.end();
  const trace::Span reporting("recv.progress", index);
  // Counted from the chunks recorded on disk, so it includes those written by parallel requests or
  // before a restart, and a repeated chunk adds nothing.
  const std::uint64_t received =
      received_bytes(list_staging_dir(place->paths.chunks_dir), chunk.layout);
  emit_chunk_progress(service.shell, {.transfer_id = head.transfer_id,
                                      .file_name = head.file_name,
                                      .received = received,
                                      .total = head.file_size,
                                      .status = "transferring",
                                      .source_device_id = head.source_device_id});
  return Json{{"success", true},
              {"data",
               {{"chunkIndex", chunk.index},
                {"receivedBytes", received},
                {"size", chunk.plain_size},
                {"transferId", head.transfer_id}}}};
}

Result<Json> handle_file_offset(ServiceContext& service, const HttpRequest& request) {
  const std::string transfer_id = query_text(request, "transferId", "");
  const std::string device_id = query_text(request, "deviceId", "unknown");
  const std::string token = header_value(request, "x-f2f-token").value_or("");
  if (!holds_f2f_grant(service.state, request, token, device_id)) {
    // Asks for address_only, unlike the chunk route, because this query has no body whose
    // decryption could vouch for the sender.
    const SenderCheck check =
        check_transfer_sender(service, request, device_id, transfer_id, SenderProof::address_only);
    if (check != SenderCheck::admitted) return sender_refusal(check);
  }
  const auto layout = queried_layout(request);
  if (!layout || !staging_id_fits(transfer_id)) {
    return error_json(error_code::kBadRequest, error_message::kInvalidOffsetQuery);
  }

  auto place = incoming_place(service.state, device_id, transfer_id);
  if (!place) return place.failure();
  // The sender starts the transfer over: what ran out of space before may fit now.
  if (const auto transfer = service.incoming->find(place->paths.chunks_dir)) transfer->start_over();
  // A finished transfer counts as complete only if its size equals the queried one. With a
  // recorded size of 1000, a query for 1000 gets offset 1000 and no chunk list, while a query for
  // 2000 goes on to the staging.
  if (const auto marker = read_staging_meta(place->paths.done_path)) {
    const std::int64_t size = json_i64(*marker, "size").value_or(0);
    // A negative size is taken as 0 before the cast, which would otherwise turn it into a huge
    // number.
    if (static_cast<std::uint64_t>(size < 0 ? 0 : size) == layout->file_size) {
      return offset_reply(*layout, true, layout->file_size, {});
    }
  }
  const auto meta = read_staging_meta(place->paths.meta_path);
  // Without a readable meta file there is no stored layout to prefer, so the reply repeats the one
  // from the query.
  const ChunkLayout staged_as = meta ? staged_layout(*meta, *layout) : *layout;
  const auto staged = list_staging_dir(place->paths.chunks_dir);
  return offset_reply(staged_as, false, received_bytes(staged, staged_as), staged);
}

}  // namespace ombrelin::http
