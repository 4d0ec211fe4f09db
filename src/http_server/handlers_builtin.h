// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "http_server/service.h"
#include "state/json.h"
#include "state/result.h"
#include "transport/http_request.h"

namespace ombrelin::http {

// GET "/": a line naming the address the service runs at, and the version.
Result<std::string> handle_banner(ServiceContext& service, const HttpRequest& request);
// GET "/api/v1/info": this device's information without "ips"; not found in stealth mode.
Result<std::string> handle_device_info(ServiceContext& service, const HttpRequest& request);
// GET "/api/v1/heartbeat": this device's id and name, and the time.
Result<Json> handle_heartbeat(ServiceContext& service, const HttpRequest& request);
// POST "/api/v1/files/upload": the whole-file upload of old versions, refused.
Result<Json> handle_legacy_upload(ServiceContext& service, const HttpRequest& request);

// Whether the device information is hidden; a settings lock that cannot be taken leaves it shown.
bool is_stealth_mode(AppState& state);

}  // namespace ombrelin::http
