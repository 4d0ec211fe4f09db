// SPDX-License-Identifier: MIT
#include "http_server/files/file_finish_routes.h"

#include <mutex>
#include <system_error>

#include "db/settings.h"
#include "file_transfer/transfer_cancel.h"
#include "file_transfer/transfer_registry.h"
#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "http_server/files/chunk_staging.h"
#include "http_server/files/receive_progress.h"
#include "http_server/gates.h"
#include "http_server/incoming_request.h"
#include "identity_auth/digest.h"
#include "os/staging_file.h"
#include "state/clock.h"
#include "state/log.h"
#include "state/text.h"
#include "state/trace.h"
#include "transport/request_reader.h"
#include "transport/slot_policy.h"

namespace ombrelin::http {
namespace {

namespace fs = std::filesystem;

// Ends an incoming transfer, either by storing its staged file or by discarding it. A finish
// passes the cancel, sender and header checks, takes the transfer's `finishing` lock, answers at
// once if a matching done marker exists, and otherwise goes through `assemble`: digest, move into
// the receive folder, marker, removal of the staging, events. A cancel first has to come from the
// transfer's peer, then shares its cleanup with the exported function. Both paths take the
// transfer's `staging` lock alone before they touch staged data, so chunk writes holding it shared
// have ended by then.
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kDoneMarkerFailed = "[http] Could not record the finished file: ";

// What the request's headers claim about the file. Nothing here is checked until
// `finish_headers_valid` has accepted it.
struct FinishHead {
  IncomingHead file;
  ChunkLayout layout;
  std::string digest;
};

FinishHead finish_head(const HttpRequest& request) {
  IncomingHead file = incoming_head(request);
  // The size is copied into the layout before `file` is moved into the result.
  const ChunkLayout layout{file.file_size, header_number(request, "x-chunk-size", 0),
                           header_number(request, "x-chunk-count", 0)};
  return {std::move(file), layout, digest_header(request, "x-file-sha256")};
}

// The file name later names an entry in the receive folder and the transfer id selects the staging
// paths, so both have to pass before either is used to build a path.
bool finish_headers_valid(const FinishHead& head) {
  return is_sha256_hex(head.digest) && layout_is_sound(head.layout, kMaxBodyBytes) &&
         names_entry_in_folder(head.file.file_name) && staging_id_fits(head.file.transfer_id);
}

// `file_name` is Json rather than text because a repeated finish passes null when its marker holds
// no name.
Json finished_reply(const Json& file_name, std::uint64_t size, std::string_view transfer_id) {
  return Json{{"success", true},
              {"data", {{"fileName", file_name}, {"size", size}, {"transferId", transfer_id}}}};
}

// This is an ordinary reply value and not a failure of the Result, so callers have to look at
// "success". With chunks 2 and 5 absent, "missingChunks" is [2, 5].
Json missing_chunks_reply(const std::vector<std::uint64_t>& missing) {
  return Json{{"code", error_code::kRangeInvalid},
              {"details", {{"missingChunks", missing}}},
              {"success", false}};
}

// Received and total are both the full file size, which also holds for an empty file (0 of 0).
void emit_completed(ServiceContext& service, const FinishHead& head, std::string_view file_name,
                    std::string file_path) {
  emit_chunk_progress(service.shell, {.transfer_id = head.file.transfer_id,
                                      .file_name = file_name,
                                      .received = head.file.file_size,
                                      .total = head.file.file_size,
                                      .status = "completed",
                                      .source_device_id = head.file.source_device_id,
                                      .file_path = std::move(file_path)});
}

// A finish of a transfer already assembled with the same digest answers as the first did.
std::optional<Json> repeated_finish(ServiceContext& service, const FinishHead& head,
                                    const StagingPaths& paths) {
  const auto marker = read_staging_meta(paths.done_path);
  // A marker without "sha256" yields an empty optional, which differs from any digest, so it
  // counts as no match and the finish goes on as a first one.
  if (!marker || json_text(*marker, "sha256") != head.digest) return std::nullopt;
  const auto name = json_text(*marker, "fileName");
  // The event needs text, so a missing name falls back to the one in the request and a missing
  // path to an empty string. The reply below passes the stored name on as it is, or null.
  emit_completed(service, head, name.value_or(head.file.file_name),
                 json_text(*marker, "filePath").value_or(""));
  const auto stored_name = marker->find("fileName");
  return finished_reply(stored_name == marker->end() ? Json(nullptr) : *stored_name,
                        head.file.file_size, head.file.transfer_id);
}

// The digest of the staged file; made empty first for an empty file.
Result<std::string> staged_digest(IncomingTransfer& transfer, const FinishHead& head) {
  const fs::path chunks_dir = transfer.chunks_dir();
  // An empty file has no chunks, so no chunk write may have created its folder or staging file.
  // Both are made here because `assemble` moves that file like any other.
  if (head.file.file_size == 0) {
    std::error_code error;
    fs::create_directories(chunks_dir, error);
    if (error) return fail(error.message());
    auto data = os::open_positioned_file(staging_file_path(chunks_dir));
    if (!data) return data.failure();
    if (auto emptied = os::preallocate(*data, 0); !emptied) return emptied.failure();
    return sha256_hex(ByteView());
  }
  // Taking the digest uses it up. If a later step fails, the next finish gets nothing here and
  // reads the staged file instead.
  if (auto digest = transfer.take_digest(head.layout.chunk_count)) {
    std::error_code error;
    // The digest in memory was computed from the received bytes, not from the disk, so the size is
    // compared to notice a staged file that is too short or too long. `error` is tested after the
    // call that sets it.
    if (fs::file_size(staging_file_path(chunks_dir), error) != head.file.file_size || error) {
      return fail("staged file size mismatch");
    }
    return std::move(*digest);
  }
  // Reached when the digest was given up or does not cover all chunks, for example after a restart
  // of the process.
  return staged_file_digest(chunks_dir, head.file.file_size);
}

// `repeated_finish` reads "sha256", "fileName" and "filePath" back, so these keys have to stay the
// same in both places.
Json done_marker(const FinishHead& head, std::string_view file_name, std::string_view file_path,
                 std::string_view digest) {
  return Json{{"completedAt", now_millis()}, {"fileName", file_name},
              {"filePath", file_path},       {"sha256", digest},
              {"size", head.file.file_size}, {"transferId", head.file.transfer_id}};
}

void emit_f2f_received(ServiceContext& service, const FinishHead& head, std::string_view file_name,
                       std::string_view file_path) {
  if (service.shell == nullptr) return;
  (void)service.shell->emit("f2f-file-received",
                            Json{{"fileName", file_name},
                                 {"filePath", file_path},
                                 {"fileSize", head.file.file_size},
                                 {"id", head.file.transfer_id},
                                 {"isF2f", true},
                                 {"size", head.file.file_size},
                                 {"sourceDeviceId", head.file.source_device_id},
                                 {"timestamp", now_millis()},
                                 {"transferId", head.file.transfer_id}});
}

// Verifies and stores the staged file, under the transfer's staging lock held alone.
Result<Json> assemble(ServiceContext& service, const HttpRequest& request, const FinishHead& head,
                      const IncomingPlace& place, IncomingTransfer& transfer) {
  // Waits for running chunk writes and keeps new ones out until the reply is built, so the bytes
  // that were verified are the bytes that get moved.
  const std::unique_lock alone(transfer.staging);
  trace::Span verifying("recv.verify_file");
  auto digest = staged_digest(transfer, head);
  verifying.end();
  // A failure to read or size the staged file ends here too, and the sender sees the same checksum
  // error as for wrong content.
  if (!digest || *digest != head.digest) {
    // Chunks that make a wrong file are no use to a resend: it starts from nothing.
    drop_staging(transfer, place.paths.chunks_dir);
    return error_json(error_code::kChecksumMismatch, "");
  }
  trace::Span closing("recv.close");
  // An open descriptor would still refer to the file after the move, so both are closed first: no
  // later write can reach the stored file through them. The layout goes with them because it
  // describes the file that `data` holds open.
  transfer.data.reset();
  transfer.direct.reset();
  transfer.layout.reset();
  closing.end();
  trace::Span renaming("recv.rename");
  auto target = move_to_free_name(staging_file_path(place.paths.chunks_dir), place.receive_folder,
                           head.file.file_name);
  // The staging is still in place when the move fails, so a later finish can try again.
  if (!target) return target.failure();

  renaming.end();
  // The name is taken from the target because `move_to_free_name` may have chosen another than the
  // one asked for. If the conversion to UTF-8 altered it, the name from the request is reported
  // instead.
  const std::string stored_name = utf8_lossy(target->filename().native());
  const std::string file_name =
      stored_name == target->filename().native() ? stored_name : head.file.file_name;
  const std::string file_path = utf8_lossy(target->native());
  // The marker is in place before the staging goes, so a repeated finish always finds one.
  trace::Span marking("recv.done_marker");
  // The file is already stored at this point, so a marker that can't be written is logged and the
  // finish still succeeds.
  if (auto marked = write_file_atomically(
          place.paths.done_path, to_json_text(done_marker(head, file_name, file_path, *digest)));
      !marked) {
    log_err(std::string(kDoneMarkerFailed) + marked.error());
  }
  marking.end();
  trace::Span dropping("recv.drop_staging");
  drop_staging(transfer, place.paths.chunks_dir);
  dropping.end();

  // A transfer under a grant gets this event in addition to the progress event below, which goes
  // out in both cases.
  if (holds_f2f_grant(service.state, request, head.file.f2f_token, head.file.source_device_id)) {
    emit_f2f_received(service, head, file_name, file_path);
  }
  emit_completed(service, head, file_name, file_path);
  return finished_reply(file_name, head.file.file_size, head.file.transfer_id);
}

// The transfer id a cancel names: the query's, else the body's; nothing when there is none.
std::optional<std::string> cancel_target(const HttpRequest& request) {
  // A "transferId" in the query decides alone: when it is empty, the body is not consulted.
  if (const auto it = request.query.find("transferId"); it != request.query.end()) {
    if (it->second.empty()) return std::nullopt;
    return it->second;
  }
  const auto body = parse_json(request.body);
  if (!body) return std::nullopt;
  auto id = json_text(*body, "transferId");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

// An empty first address matches nothing, so a transfer that has no recorded address can't be
// claimed by a comparison of two blanks.
bool same_address(std::string_view a, std::string_view b) {
  return !a.empty() && transport::plain_address(a) == transport::plain_address(b);
}

// The sender recorded by a staging of the transfer on disk: after a restart of this process
// nothing else remembers who sent it.
std::optional<std::string> staged_sender(AppState& state, std::string_view transfer_id) {
  auto storage = state.db.with([](db::Connection& db) { return db::storage_dir(db); });
  // The id becomes part of a path below, so it is checked before the folders are searched.
  if (!storage || !staging_id_fits(transfer_id)) return std::nullopt;
  std::error_code error;
  for (fs::directory_iterator it(*storage, error), end; !error && it != end;
       it.increment(error)) {
    // An entry whose type can't be read is skipped. The increment then overwrites `error`, so this
    // does not end the loop.
    if (!it->is_directory(error)) continue;
    const auto meta = read_staging_meta(staging_paths(it->path(), transfer_id).meta_path);
    if (auto sender = meta ? json_text(*meta, "sourceDeviceId") : std::nullopt) return sender;
  }
  return std::nullopt;
}

// Whether the cancel comes from the peer of that transfer: the receiver of an outgoing one, or
// the address that sent an incoming one's chunks (or that its bound sender is stored at).
bool cancel_from_transfer_peer(ServiceContext& service, const HttpRequest& request,
                               std::string_view transfer_id) {
  if (request.peer_ip.empty()) return false;
  // An outgoing transfer is settled here. The checks after it concern incoming ones, from the most
  // direct evidence to the least.
  if (const auto receiver = file_transfer::transfer_peer(transfer_id);
      receiver && same_address(receiver->ip, request.peer_ip)) {
    return true;
  }
  for (const auto& incoming : service.incoming->find_by_id(transfer_id)) {
    if (same_address(incoming->chunk_address(), request.peer_ip)) return true;
  }
  const auto sender = RECEIVE_PROGRESS.with([&](ReceiveProgressMap& entries) {
    const auto it = entries.find(transfer_id);
    return it == entries.end() ? std::string() : it->second.source_device_id;
  });
  const auto admitted = [&](const std::optional<std::string>& id) {
    return id && !id->empty() &&
           check_bound_sender(service.state, request, *id, SenderProof::address_only) ==
               SenderCheck::admitted;
  };
  // A sender named by the receive progress is the one that counts. The disk is searched when there
  // is no such name.
  if (sender && !sender->empty()) return admitted(*sender);
  return admitted(staged_sender(service.state, transfer_id));
}

// The caller has to hold a shared_ptr of its own: `forget` drops the registry's reference while
// the transfer's lock is still held, and the mutex must outlive `alone`.
void drop_incoming_staging(IncomingTransfers& incoming,
                           const std::shared_ptr<IncomingTransfer>& transfer) {
  const std::unique_lock alone(transfer->staging);
  drop_staging(*transfer, transfer->chunks_dir());
  incoming.forget(transfer->chunks_dir());
}

}  // namespace

Result<Json> handle_file_finish(ServiceContext& service, const HttpRequest& request) {
  const trace::Span finishing("recv.finish");
  const FinishHead head = finish_head(request);
  if (file_transfer::is_transfer_cancelled(head.file.transfer_id)) {
    return transfer_cancelled_refusal();
  }
  // A grant is enough by itself; without one the sender has to be admitted by the check on its
  // device id and address.
  if (!holds_f2f_grant(service.state, request, head.file.f2f_token, head.file.source_device_id)) {
    const SenderCheck check =
        check_transfer_sender(service, request, head.file.source_device_id, head.file.transfer_id,
                              SenderProof::address_only);
    if (check != SenderCheck::admitted) return sender_refusal(check);
  }
  if (!finish_headers_valid(head)) {
    return error_json(error_code::kBadRequest, error_message::kInvalidFinishHeaders);
  }
  auto place = incoming_place(service.state, head.file.source_device_id, head.file.transfer_id);
  if (!place) return place.failure();
  std::error_code error;
  fs::create_directories(place->paths.parts_dir, error);
  if (error) return fail(error.message());

  const auto transfer = service.incoming->get(place->paths.chunks_dir, head.file.transfer_id);
  // A second finish of the same transfer waits here and then finds the marker that the first one
  // wrote.
  const std::lock_guard one_finish(transfer->finishing);
  // Has to come before the search for missing chunks: after a completed finish the staging is
  // gone, and every chunk would be reported missing.
  if (auto repeated = repeated_finish(service, head, place->paths)) return *repeated;
  if (head.file.file_size != 0) {
    const auto missing =
        missing_chunk_indices(list_staging_dir(place->paths.chunks_dir), head.layout.chunk_count);
    if (!missing.empty()) return missing_chunks_reply(missing);
  }
  auto reply = assemble(service, request, head, *place, *transfer);
  // Replies with "success" false are also valid Results, hence both tests. After a mismatch or a
  // failed move the entry stays registered for the next attempt.
  if (reply && json_bool(*reply, "success") == true)
    service.incoming->forget(place->paths.chunks_dir);
  return reply;
}

Result<Json> handle_file_cancel(ServiceContext& service, const HttpRequest& request) {
  if (const auto transfer_id = cancel_target(request);
      transfer_id && cancel_from_transfer_peer(service, request, *transfer_id)) {
    // The transfer is marked as cancelled before its staging is dropped, so a finish that arrives
    // during the cleanup is refused.
    file_transfer::cancel_transfer(*transfer_id);
    cleanup_cancelled_transfer(service, *transfer_id, true);
  }
  return Json{{"success", true}};
}

void cleanup_cancelled_transfer(ServiceContext& service, std::string_view transfer_id,
                                bool cancelled_by_peer) {
  const auto taken = RECEIVE_PROGRESS.with(
      [&](ReceiveProgressMap& entries) { return take_receive_progress(entries, transfer_id); });
  const std::optional<ReceiveProgress> entry = taken ? *taken : std::nullopt;
  const std::string file_name = entry ? entry->file_name : std::string(kUnknown);
  // Looked up before any staging is dropped, because `staged_sender` reads the record on disk. An
  // outgoing transfer usually has neither source and stays "unknown".
  const std::string source =
      entry ? entry->source_device_id
            : staged_sender(service.state, transfer_id).value_or(std::string(kUnknown));
  const std::uint64_t total = entry ? entry->total : 0;

  for (const auto& incoming : service.incoming->find_by_id(transfer_id)) {
    drop_incoming_staging(*service.incoming, incoming);
  }
  // Covers a staging that is on disk without an entry in memory. `get` makes an entry so that its
  // lock can be taken, and `drop_incoming_staging` removes it again.
  if (source != kUnknown) {
    if (auto place = incoming_place(service.state, source, transfer_id)) {
      const auto transfer = service.incoming->get(place->paths.chunks_dir, transfer_id);
      drop_incoming_staging(*service.incoming, transfer);
    }
  }
  Json payload = file_transfer::progress_payload(transfer_id, file_name, 0, total, "cancelled");
  payload["cancelledByPeer"] = cancelled_by_peer;
  if (service.shell != nullptr) {
    (void)service.shell->emit(file_transfer::kTransferProgressEvent, payload);
  }
}

}  // namespace ombrelin::http
