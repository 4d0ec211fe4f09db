// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_transfer/chunk_upload.h"
#include "state/json.h"

// Outgoing transfers run to their end, alone or one after another in a batch.
namespace ombrelin::file_transfer {

// Runs one transfer, reports its failure or cancellation, clears it from the registries and gives
// {"success": true, "transferId"} or {"success": false, "error"}.
Json run_transfer(const TransferContext& context, const UploadRequest& request);

// One batch: the same receiver and token for every file, a transfer id per file where given.
struct BatchRequest {
  std::string ip;
  std::uint16_t port = 0;
  std::vector<Json> files;         // a path when a text
  std::vector<Json> transfer_ids;  // element i names the transfer of file i when a text
  std::string own_device_id;
  std::optional<std::string> f2f_token;
};

// Sends the files one after another; one result per file, in order:
// {"path", "success", "error" (null on success), "transferId" (null on failure)}.
std::vector<Json> send_files_batch(const TransferContext& context, const BatchRequest& batch);

// {"path", "success", "error", "transferId"} from a transfer's reply.
Json per_file_result(const std::string& path, const Json& reply);
bool any_successful_result(const std::vector<Json>& results);
// Whether a result failed because the receiver does not know this device.
bool any_unbound_result(const std::vector<Json>& results);

}  // namespace ombrelin::file_transfer
