// SPDX-License-Identifier: MIT
#include "file_transfer/transfer_runs.h"

#include <algorithm>

#include "file_transfer/transfer_registry.h"

namespace ombrelin::file_transfer {
namespace {

// Run once a transfer has ended, so that its id can be used again without starting out cancelled
// or paused. It also erases the cancelled mark, so whoever needs that must read it first.
void forget_transfer(const std::string& transfer_id) {
  remove_transfer_peer(transfer_id);
  remove_transfer_id(TransferSet::cancelled, transfer_id);
  remove_transfer_id(TransferSet::paused, transfer_id);
}

Json member_or_null(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

}  // namespace

// Success relies on the upload outcome carrying a transfer id, which is read without a test. A
// failure without an id only gives the reply: there is no transfer to clear or to report on.
Json run_transfer(const TransferContext& context, const UploadRequest& request) {
  const UploadOutcome outcome = upload_file_chunked(context, request);
  if (!outcome.error) {
    forget_transfer(*outcome.transfer_id);
    return Json{{"success", true}, {"transferId", *outcome.transfer_id}};
  }
  const std::string& error = *outcome.error;
  if (outcome.transfer_id) {
    const std::string& id = *outcome.transfer_id;
    // Read before forget_transfer, which removes the id from the cancelled set. An id found there
    // means the stop was made in this process and gives "cancelledByPeer" false; a cancellation
    // without it is put down to the receiver.
    const bool cancelled_here = is_transfer_cancelled(id);
    forget_transfer(id);
    const std::string name = transfer_file_name(request.file_path);
    if (error == kTransferCancelled) {
      Json payload = progress_payload(id, name, 0, 0, "cancelled");
      payload["cancelledByPeer"] = !cancelled_here;
      context.emit(kTransferProgressEvent, payload);
    } else {
      emit_transfer_progress(context.emit, id, name, 0, 0, "failed", error);
    }
  }
  return Json{{"success", false}, {"error", error}};
}

// A failed file does not end the batch; the next one is still sent.
std::vector<Json> send_files_batch(const TransferContext& context, const BatchRequest& batch) {
  std::vector<Json> results;
  for (std::size_t i = 0; i < batch.files.size(); ++i) {
    const Json& file = batch.files[i];
    UploadRequest request;
    request.ip = batch.ip;
    request.port = batch.port;
    // An entry that is not a text still runs, with an empty path, so result i keeps belonging to
    // file i.
    request.file_path = file.is_string() ? file.get<std::string>() : std::string();
    request.own_device_id = batch.own_device_id;
    // The id list may be shorter than the file list or hold nulls: with three files and one id,
    // files 1 and 2 keep the request's default transfer id.
    if (i < batch.transfer_ids.size() && batch.transfer_ids[i].is_string()) {
      request.transfer_id = batch.transfer_ids[i].get<std::string>();
    }
    request.f2f_token = batch.f2f_token;
    results.push_back(per_file_result(request.file_path, run_transfer(context, request)));
  }
  return results;
}

Json per_file_result(const std::string& path, const Json& reply) {
  return Json{{"path", path},
              {"success", json_bool(reply, "success").value_or(false)},
              {"error", member_or_null(reply, "error")},
              {"transferId", member_or_null(reply, "transferId")}};
}

// A missing or non-boolean "success" counts as failure, and an empty list gives false.
bool any_successful_result(const std::vector<Json>& results) {
  return std::ranges::any_of(
      results, [](const Json& result) { return json_bool(result, "success") == true; });
}

// The error is compared whole and case-sensitively with three spellings of the same refusal.
// Results without an error text, such as successes with null, match none.
bool any_unbound_result(const std::vector<Json>& results) {
  return std::ranges::any_of(results, [](const Json& result) {
    const auto error = json_text(result, "error");
    return error == "unbound" || error == "Device is not bound" || error == "AUTH_NOT_BOUND";
  });
}

}  // namespace ombrelin::file_transfer
