// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "http_server/service.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// POST "/api/v1/pair": a peer asks to be bound. The local user is asked through the event
// "pair-request-received" and answers on "pair-response-<request id>"; the route waits up to
// ServiceContext::prompt_wait on its worker. On acceptance the peer is stored with the pair's
// derived key and the reply carries this device's information and public key.
Result<Json> handle_pair_request(ServiceContext& service, const HttpRequest& request);

// "pair-" followed by the nanosecond clock and a random part, so two requests in one instant are
// answered apart.
std::string new_pair_request_id();

}  // namespace ombrelin::http
