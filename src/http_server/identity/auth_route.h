// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "discovery/local_address.h"
#include "http_server/service.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// POST "/api/v1/auth": a bound device that found us at a new address challenges us to prove that
// we hold our shared session key, by sealing its nonce, the address it reached and our id.
Result<Json> handle_auth_challenge(ServiceContext& service, const HttpRequest& request);

// Every IPv4 address of every adapter except loopback and link-local, each once; none when the
// adapters cannot be read.
std::vector<std::string> own_ipv4_addresses(const discovery::AddressFacts& facts);

}  // namespace ombrelin::http
