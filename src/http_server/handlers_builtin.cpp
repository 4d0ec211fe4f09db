// SPDX-License-Identifier: MIT
#include "http_server/handlers_builtin.h"

#include "config/build_config.h"
#include "db/settings.h"
#include "discovery/device_info.h"
#include "http_server/envelope.h"
#include "http_server/errors.h"
#include "state/clock.h"

namespace ombrelin::http {

// Answers the fixed routes that work without reading a request body. The banner and the device
// information come back as finished reply bytes, the heartbeat and the old upload as Json. Only
// the device information asks is_stealth_mode, which reads a shared atomic in AppState and turns
// to the settings database while that value is still negative.
Result<std::string> handle_banner(ServiceContext& service, const HttpRequest& request) {
  std::optional<std::string> host = header_value(request, "host");
  if (!host) {
    host =
        discovery::local_lan_ip(service.addresses) + ":" + std::to_string(discovery::kServicePort);
  }
  return write_text_response(banner_text(*host, build::kAppVersion));
}

Result<std::string> handle_device_info(ServiceContext& service, const HttpRequest&) {
  if (is_stealth_mode(service.state)) {
    const Json hidden = {{"code", error_code::kRouteNotFound},
                         {"msg", error_message::kStealthNotFound},
                         {"service", kServiceName},
                         {"success", false}};
    return write_json_response(404, hidden);
  }
  Json info = discovery::device_info_json(service.state, service.addresses,
                                          discovery::AddressList::left_out);
  // The addresses are dropped from the nested "data" object. Going through find leaves a reply
  // without "data" as it is, where indexing would add a null member.
  if (const auto data = info.find("data"); data != info.end()) discovery::drop_ips_field(*data);
  return write_json_response(200, info);
}

Result<Json> handle_heartbeat(ServiceContext& service, const HttpRequest&) {
  Json data = {{"deviceId", service.state.device_id},
               {"deviceName", discovery::device_display_name(service.state)},
               {"status", "online"},
               {"timestamp", now_millis()}};
  return Json{{"data", std::move(data)}, {"service", kServiceName}, {"success", true}};
}

Result<Json> handle_legacy_upload(ServiceContext&, const HttpRequest&) {
  // Neither the service nor the request is looked at, so the refusal is the same whatever was
  // sent.
  return error_json(error_code::kRouteNotFound, error_message::kLegacyUpload);
}

bool is_stealth_mode(AppState& state) {
  // A negative value means unknown, 1 means hidden and 0 shown. Once it is known, no call takes
  // the database lock.
  const int known = state.stealth_mode.load();
  if (known >= 0) return known == 1;
  // Not read yet: once from the settings. A poisoned lock leaves it unknown and shown.
  auto stealth = state.db.with([&](db::Connection& db) {
    db::note_setting_written(state, db, "");
    // The answer is the atomic loaded again after the call above, so a value still negative here
    // counts as shown.
    return state.stealth_mode.load() == 1;
  });
  return stealth.value_or(false);
}

}  // namespace ombrelin::http
