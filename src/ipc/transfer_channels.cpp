// SPDX-License-Identifier: MIT
#include "ipc/transfer_channels.h"

#include <filesystem>

#include "db/file_store.h"
#include "db/settings.h"
#include "discovery/device_info.h"
#include "file_transfer/transfer_cancel.h"
#include "file_transfer/transfer_registry.h"
#include "file_transfer/transfer_runs.h"
#include "http_server/files/file_finish_routes.h"
#include "http_server/files/staging.h"
#include "http_server/service.h"
#include "os/temp_files.h"
#include "shell/shown_files.h"
#include "state/text.h"

namespace ombrelin::ipc {
namespace {

namespace ft = file_transfer;

ft::TransferContext transfer_context(ChannelContext& context) {
  shell::Shell& shell = context.shell;
  return {context.state, [&shell](std::string_view event, const Json& payload) {
            (void)shell.emit(event, payload);
          }};
}

ft::BatchRequest batch_request(ChannelContext& context, Args& args) {
  ft::BatchRequest batch;
  batch.ip = arg_text(args, 0);
  batch.port = transfer_port(arg_value(args, 1));
  batch.files = take_list_arg(args, 2);
  batch.transfer_ids = take_list_arg(args, 3);
  batch.own_device_id = context.state.device_id;
  return batch;
}

Json results_array(const std::vector<Json>& results) {
  Json list = Json::array();
  for (const Json& result : results)
    list.push_back(result);
  return list;
}

// The files a send names stay while it runs, though they be clipboard images the newer ones
// would prune.
std::vector<std::filesystem::path> named_paths(const std::vector<Json>& files) {
  std::vector<std::filesystem::path> paths;
  for (const Json& file : files) {
    if (file.is_string()) paths.emplace_back(file.get<std::string>());
  }
  return paths;
}

Result<Json> send_file(ChannelContext& context, Args& args) {
  ft::UploadRequest request;
  request.ip = arg_text(args, 0);
  request.port = transfer_port(arg_value(args, 1));
  request.file_path = arg_text(args, 2);
  request.own_device_id = context.state.device_id;
  if (const Json id = arg_value(args, 3); id.is_string())
    request.transfer_id = id.get<std::string>();
  const os::TempFileHold held({request.file_path});
  return ft::run_transfer(transfer_context(context), request);
}

Result<Json> send_files(ChannelContext& context, Args& args) {
  const ft::BatchRequest batch = batch_request(context, args);
  const os::TempFileHold held(named_paths(batch.files));
  const auto results = ft::send_files_batch(transfer_context(context), batch);
  return Json{{"success", ft::any_successful_result(results)},
              {"unbound", ft::any_unbound_result(results)},
              {"results", results_array(results)}};
}

Result<Json> send_f2f_files(ChannelContext& context, Args& args) {
  const std::string token = arg_text(args, 4);
  ft::BatchRequest batch = batch_request(context, args);
  batch.f2f_token = token;
  const os::TempFileHold held(named_paths(batch.files));
  const auto results = ft::send_files_batch(transfer_context(context), batch);
  return Json{{"success", ft::any_successful_result(results)}, {"results", results_array(results)}};
}

Json done() {
  return Json{{"success", true}};
}

Result<Json> pause_transfer(ChannelContext&, Args& args) {
  if (const std::string id = arg_text(args, 0); !id.empty()) ft::pause_transfer(id);
  return done();
}

Result<Json> resume_transfer(ChannelContext&, Args& args) {
  if (const std::string id = arg_text(args, 0); !id.empty()) ft::resume_transfer(id);
  return done();
}

// Ends the incoming side of the transfer here, when the peer service runs: its progress and
// staging go, and "transfer-progress" reports it cancelled by this side.
void end_incoming_transfer(ChannelContext& context, const std::string& transfer_id) {
  if (auto service = context.shell.state<http::ServiceContext>()) {
    http::cleanup_cancelled_transfer(*service, transfer_id, false);
    return;
  }
  Json payload = ft::progress_payload(transfer_id, "unknown", 0, 0, "cancelled");
  payload["cancelledByPeer"] = false;
  (void)context.shell.emit(ft::kTransferProgressEvent, payload);
}

Result<Json> cancel_transfer(ChannelContext& context, Args& args) {
  if (const std::string id = arg_text(args, 0); !id.empty()) {
    ft::cancel_transfer(id);
    end_incoming_transfer(context, id);
  }
  return done();
}

// Removes a file the records name as received, when it lies in the storage folder: the entry
// itself, never what a link there points to.
void remove_received_file(const std::filesystem::path& storage, const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::canonical(file.parent_path(), error);
  if (error || !file.has_filename() || !shell::lies_within(folder, storage)) return;
  const fs::file_status status = fs::symlink_status(folder / file.filename(), error);
  if (error || fs::is_directory(status)) return;
  fs::remove(folder / file.filename(), error);
}

// Deletes what the program received from the device: the files its records name, then its
// staging folder when nothing else is left in it. The device's own folder stays, even emptied: the
// peer chose the id, and with the storage folder set to the home folder a peer named ".config" or
// "Documents" names the user's own folder, which may have been empty or hold only what came.
Result<Json> delete_device_files(ChannelContext& context, Args& args) {
  namespace fs = std::filesystem;
  const std::string device_id = arg_text(args, 0);
  if (trim(device_id).empty()) return done();
  std::vector<std::string> received;
  auto storage = context.state.db.with([&](db::Connection& db) -> Result<fs::path> {
    auto paths = db::received_file_paths(db, device_id);
    if (!paths) return paths.failure();
    received = std::move(*paths);
    return db::storage_dir(db);
  });
  if (!storage) return storage.failure();
  std::error_code error;
  const fs::path real_storage = fs::weakly_canonical(*storage, error);
  if (error) return done();
  for (const std::string& path : received) remove_received_file(real_storage, path);
  const fs::path own_folder = real_storage / http::sanitize_file_name(device_id);
  if (own_folder.parent_path() == real_storage && own_folder.filename() != "..") {
    fs::remove(own_folder / ".parts", error);  // only when empty
  }
  return done();
}

}  // namespace

std::uint16_t transfer_port(const Json& given) {
  if (!given.is_number_integer()) return discovery::kServicePort;
  if (given.is_number_unsigned()) {
    const auto port = given.get<std::uint64_t>();
    return port <= 65535 ? static_cast<std::uint16_t>(port) : discovery::kServicePort;
  }
  const auto port = given.get<std::int64_t>();
  return port >= 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : discovery::kServicePort;
}

void add_transfer_channels(ChannelTable& table) {
  table.add("send-file", send_file);
  table.add("send-files", send_files);
  table.add("send-f2f-files", send_f2f_files);
  table.add("pause-transfer", pause_transfer);
  table.add("resume-transfer", resume_transfer);
  table.add("cancel-transfer", cancel_transfer);
  table.add("delete-device-files", delete_device_files);
}

}  // namespace ombrelin::ipc
