// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "http_server/service.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// POST "/api/v1/f2f/request": while face-to-face mode is on, a device that is not bound here asks
// to send for a while. The local user is asked through "f2f-request-received" and answers on
// "f2f-response-<request id>"; the route waits up to ServiceContext::prompt_wait on its own
// thread. On acceptance the requester gets a token for ServiceContext::f2f_grant_lifetime.
Result<Json> handle_f2f_request(ServiceContext& service, const HttpRequest& request);
// Refuses a request while the mode is off, or with a large body, before its body is read.
std::optional<Json> screen_f2f_request(ServiceContext& service, const HttpRequest& head);

// "f2f-req-" followed by the milliseconds clock and a random part, so requests from two hosts in
// one millisecond are answered apart.
std::string new_f2f_request_id();

}  // namespace ombrelin::http
