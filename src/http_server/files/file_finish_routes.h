// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "http_server/service.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// POST "/api/v1/files/finish": joins the staged chunks of an incoming file, verifies its SHA-256
// and stores it under a free name in the sender's receive folder. Only one finish of a transfer
// runs at a time.
Result<Json> handle_file_finish(ServiceContext& service, const HttpRequest& request);

// POST "/api/v1/files/cancel": the other side of a transfer stops it. It acts only when it comes
// from that transfer's own peer; the reply is the same either way.
Result<Json> handle_file_cancel(ServiceContext& service, const HttpRequest& request);

// Ends a cancelled transfer on this side: drops its receive progress and its staging and emits
// "transfer-progress" "cancelled" with "cancelledByPeer". Also called by the user's own cancel
// (after file_transfer::cancel_transfer), with `cancelled_by_peer` false.
void cleanup_cancelled_transfer(ServiceContext& service, std::string_view transfer_id,
                                bool cancelled_by_peer);

}  // namespace ombrelin::http
