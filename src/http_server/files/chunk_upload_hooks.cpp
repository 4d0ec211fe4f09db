// SPDX-License-Identifier: MIT
#include "http_server/files/chunk_upload_hooks.h"

#include <memory>

#include "http_server/gates.h"

namespace ombrelin::http {
namespace {

constexpr std::string_view kChunkPath = "/api/v1/files/chunk";

class ChunkUploadObserver : public BodyObserver {
 public:
  ChunkUploadObserver(ChunkUploadHead head, bool report_progress,
                      std::shared_ptr<const ChunkUploadHooks> hooks)
      : head_(std::move(head)), report_progress_(report_progress), hooks_(std::move(hooks)) {}

  void started(std::size_t bytes) override { report(bytes); }

  // A cancelled chunk's body is read off and dropped, so that the route can tell the sender
  // that the transfer is cancelled instead of leaving it to retry a broken connection.
  Status received(std::size_t bytes) override {
    if (hooks_->is_cancelled && hooks_->is_cancelled(head_.transfer_id)) {
      cancelled_ = true;
      return {};
    }
    report(bytes);
    return {};
  }

  bool dropping() const override { return cancelled_; }

 private:
  void report(std::size_t bytes) {
    if (report_progress_ && hooks_->progress) hooks_->progress(head_, bytes);
  }

  ChunkUploadHead head_;
  bool report_progress_;
  bool cancelled_ = false;
  std::shared_ptr<const ChunkUploadHooks> hooks_;
};

}  // namespace

std::optional<ChunkUploadHead> chunk_upload_head(const HttpRequest& head) {
  if (head.path != kChunkPath) return std::nullopt;
  auto transfer_id = header_value(head, "x-transfer-id");
  if (!transfer_id || transfer_id->empty()) return std::nullopt;
  return ChunkUploadHead{
      .transfer_id = std::move(*transfer_id),
      .file_name = url_decode(header_value(head, "x-file-name").value_or("")),
      .file_size = parse_unsigned(header_value(head, "x-file-size").value_or(""), 10).value_or(0),
      .source_device_id = header_value(head, "x-source-device-id").value_or("unknown"),
  };
}

ObserverFactory chunk_upload_observer(AppState& state, ChunkUploadHooks hooks) {
  if (!hooks.is_cancelled && !hooks.progress) return {};
  return [&state, hooks = std::make_shared<const ChunkUploadHooks>(std::move(hooks))](
             const HttpRequest& head) -> std::unique_ptr<BodyObserver> {
    auto upload = chunk_upload_head(head);
    if (!upload) return nullptr;
    // Progress is shown only for a sender the chunk route itself would admit by binding.
    const bool bound =
        check_bound_sender(state, head, upload->source_device_id,
                           SenderProof::address_or_decryption) == SenderCheck::admitted;
    return std::make_unique<ChunkUploadObserver>(std::move(*upload), bound, hooks);
  };
}

}  // namespace ombrelin::http
