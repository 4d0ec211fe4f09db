// SPDX-License-Identifier: MIT
#include "ipc/device_channels.h"

#include "db/device_store.h"
#include "discovery/device_info.h"
#include "discovery/peer_client.h"
#include "file_transfer/json_posts.h"
#include "identity_auth/e2e_keys.h"
#include "ipc/current_device.h"
#include "state/clock.h"

namespace ombrelin::ipc {
namespace {

using std::chrono::milliseconds;

// Answers the channels that query other devices, pair with one, and keep the list of bound
// devices. Queries go out through http_get_peer, and device information comes back through
// probe_reply. Pairing reads this side's key and description, posts them to the peer and, once
// accepted, has store_accepting_peer save the peer and the derived keys. The database is not held
// while a peer's answer is awaited. The remaining channels replace or update device records, or
// tell the windows through events.
Json peer_failure(std::string_view error) {
  return Json{{"error", error}, {"success", false}};
}

// "f2fActive" decides as soon as it is present, even with a value of another type: {"f2fActive":
// 1, "isF2fActive": true} gives false.
bool peer_f2f_flag(const Json& device) {
  if (const auto it = device.find("f2fActive"); it != device.end()) {
    return it->is_boolean() && it->get<bool>();
  }
  return json_bool(device, "isF2fActive").value_or(false);
}

// A peer that cannot be reached still makes a successful command; the page learns of it from
// "success": false and the error text.
Json device_info_reply(const Result<Json>& answer) {
  return answer ? probe_reply(*answer) : peer_failure(answer.error());
}

Result<Json> probe_ip(ChannelContext&, Args& args) {
  const std::string ip = arg_text(args, 0);
  const std::uint16_t port = port_arg(args, 1);
  const auto given = json_i64(arg_value(args, 2));
  // Zero is passed on as given; a negative number or none, say -5, gives the 1500 ms of
  // kProbeTimeout.
  const milliseconds timeout = given && *given >= 0 ? milliseconds(*given) : kProbeTimeout;
  return device_info_reply(http_get_peer(ip, port, "/api/v1/info", timeout));
}

Result<Json> fetch_device_info(ChannelContext&, Args& args) {
  return device_info_reply(
      http_get_peer(arg_text(args, 0), port_arg(args, 1), "/api/v1/info", kDeviceInfoTimeout));
}

Result<Json> check_device_heartbeat(ChannelContext&, Args& args) {
  auto answer =
      http_get_peer(arg_text(args, 0), port_arg(args, 1), "/api/v1/heartbeat", kHeartbeatTimeout);
  // Only whether the request succeeded counts; what the peer sent is not looked at.
  return Json(answer.has_value());
}

// The peer as this side stores it: the device it sent, at the address dialled.
Json paired_record(Json device, const std::string& dialled_ip) {
  // These members overwrite what the peer sent about itself, since it has just answered at this
  // very address. A device that is not an object is passed on unchanged.
  if (device.is_object()) {
    device["ip"] = dialled_ip;
    device["status"] = "online";
    device["lastSeen"] = now_millis();
  }
  return device;
}

// Stores the accepting peer, then the pair's keys when its public key gives sound ones; a key
// that does not is silent and leaves the pair talking in plain.
Status store_accepting_peer(db::Connection& db, const Json& data, const std::string& dialled_ip) {
  const auto device = data.find("device");
  // An accept that names no device stores nothing and is not an error.
  if (device == data.end()) return {};
  const Json record = paired_record(*device, dialled_ip);
  // The device is stored before the keys are looked at, so each early return below leaves a paired
  // peer without keys, not a failed pairing.
  if (auto stored = db::upsert_device(db, record); !stored) return stored;

  const auto peer_key = json_text(data, "publicKey");
  const auto device_id = json_text(record, "id");
  if (!peer_key || peer_key->empty()) return {};
  auto own = db::load_identity_keypair(db);
  if (!own) return own.failure();
  // Keys are saved under the peer's id and derived from this side's private key, so without either
  // there is nothing to save.
  if (!*own || !device_id) return {};
  if (auto device_key = pair_device_key((*own)->private_key, *peer_key)) {
    (void)db::save_device_keys(db, *device_id, *peer_key, *device_key);
  }
  return {};
}

Json member_or_null(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

Result<Json> send_pair_request(ChannelContext& context, Args& args) {
  AppState& state = context.state;
  // The own key and description are read before dialling, so a failing database ends the command
  // before the peer is asked.
  auto own = state.db.with([](db::Connection& db) { return db::load_identity_keypair(db); });
  if (!own) return own.failure();
  // Empty text stands for having no key pair; store_accepting_peer takes an empty key from the
  // other side the same way.
  const std::string public_key = *own ? (*own)->public_key : std::string();
  auto device = current_device_info(state);
  if (!device) return device.failure();

  const std::string ip = arg_text(args, 0);
  const Json body = {{"device", std::move(*device)}, {"publicKey", public_key}};
  auto answer = file_transfer::post_json_e2e(state, ip, port_arg(args, 1), file_transfer::kPairPath,
                                             body, state.device_id, kPairRequestTimeout);
  if (!answer) {
    // A failed request is told to the page as a refusal with its reason, not as a failed command.
    return Json{{"accepted", false}, {"reason", answer.error()}, {"success", false}};
  }
  const Json data = unwrap_data_field(*answer);
  // The optional equals true only when it holds true, so a missing "accepted" counts as a refusal.
  const bool accepted = json_bool(data, "accepted") == true;
  if (accepted) {
    auto stored =
        state.db.with([&](db::Connection& db) { return store_accepting_peer(db, data, ip); });
    if (!stored) return stored.failure();
    // Reached only after the peer is stored, and with the database free again.
    if (const auto id = json_text(member_or_null(data, "device"), "id")) {
      end_f2f_grants_of(state, {*id});
    }
  }
  // Members the peer left out are given as null, so a refusal has the same four members as an
  // accept.
  return Json{{"accepted", accepted},
              {"device", member_or_null(data, "device")},
              {"publicKey", member_or_null(data, "publicKey")},
              {"success", accepted}};
}

// Announces the unbinding and closes the device's details window; no database row is touched here.
// Without an id neither happens, and the reply is still success.
Result<Json> device_unbind(ChannelContext& context, Args& args) {
  const Json request = arg_value(args, 0);
  const std::string device_id = json_text(request, "deviceId").value_or("");
  const bool clear_data = json_bool(request, "clearData").value_or(false);
  if (!device_id.empty()) {
    (void)context.shell.emit("device-unbound-event",
                             Json{{"clearData", clear_data}, {"deviceId", device_id}});
    // Has to match the label the details window was opened with: id "abc" gives
    // "deviceDetails_abc".
    const std::string details_window = "deviceDetails_" + device_id;
    if (context.shell.has_window(details_window)) (void)context.shell.close_window(details_window);
  }
  return Json{{"success", true}};
}

Result<Json> update_bound_devices(ChannelContext& context, Args& args) {
  // The list is replaced as a whole. arg_list gives an empty one for a missing argument or one
  // that is not an array, so such a call passes on no devices at all.
  if (auto replaced = replace_bound_devices(context.state, arg_list(args, 0)); !replaced) {
    return replaced.failure();
  }
  return Json{{"success", true}};
}

// Every stored device counts as bound; a failed read leaves the copy as it was.
Result<Json> notify_device_list_changed(ChannelContext& context, Args&) {
  auto reloaded = context.state.db.with([&](db::Connection& db) -> Status {
    auto listed = db::list_devices(db);
    if (!listed) return {};
    // Done while the database is still held, so no other work under that lock can change the
    // devices between the read and the replacement.
    return replace_bound_devices(context.state, listed->get<std::vector<Json>>());
  });
  if (!reloaded) return reloaded.failure();
  return Json{{"success", true}};
}

Status update_device_meta(db::Connection& db, const Json& meta, const std::string& device_id) {
  // The remark is written on each update, so leaving it out of `meta` sets it to empty text.
  const std::string remark = json_text(meta, "remark").value_or("");
  if (auto updated = db::update_device_remark(db, device_id, remark); !updated) return updated;
  const auto ip = json_text(meta, "ip");
  const auto port = json_i64(meta, "port");
  // The address is changed only when both parts are given; the remark above is kept either way.
  if (!ip || !port || *port < 0) return {};
  // Keeps the low 16 bits of the port: 70000 is stored as 4464.
  return db::update_device_address(db, device_id, *ip, static_cast<std::uint16_t>(*port & 0xFFFF));
}

// The pages change a device's remark and address; the bound list follows through
// "update-bound-devices".
Result<Json> device_meta_update(ChannelContext& context, Args& args) {
  const Json meta = arg_value(args, 0);
  return context.state.db.with([&](db::Connection& db) -> Result<Json> {
    const std::string device_id = json_text(meta, "deviceId").value_or("");
    if (device_id.empty()) return Json{{"success", true}};
    // The event below goes out only after the writes have succeeded, and carries the page's object
    // as it came.
    if (auto updated = update_device_meta(db, meta, device_id); !updated) {
      return updated.failure();
    }
    (void)context.shell.emit("device-meta-updated", meta);
    return Json{{"success", true}};
  });
}

}  // namespace

std::uint16_t port_arg(const Args& args, std::size_t position) {
  const auto port = json_i64(arg_value(args, position));
  // The range is checked before the cast, which would turn 65536 into 0; 65536 and -1 both give
  // kServicePort, 65535 is kept.
  if (!port || *port < 0 || *port > 65535) return discovery::kServicePort;
  return static_cast<std::uint16_t>(*port);
}

Json unwrap_data_field(const Json& answer) {
  if (answer.is_object()) {
    // Presence is enough: a "data" of null is returned as null, not replaced by the whole answer.
    if (const auto data = answer.find("data"); data != answer.end()) return *data;
  }
  return answer;
}

Json probe_reply(const Json& answer) {
  Json device = unwrap_data_field(answer);
  if (device.is_object()) {
    // Read before either name is written, because peer_f2f_flag prefers "f2fActive" and would
    // otherwise see the new value instead of the peer's.
    const bool f2f = peer_f2f_flag(device);
    device["f2fActive"] = f2f;
    device["isF2fActive"] = f2f;
  }
  return Json{{"data", device}, {"device", device}, {"success", true}};
}

Result<Json> http_get_peer(std::string_view ip, std::uint16_t port, std::string_view path,
                           std::chrono::milliseconds timeout) {
  return discovery::http_request_json(ip, port, timeout,
                                      discovery::peer_get_request(path, ip, port));
}

void add_device_channels(ChannelTable& table) {
  table.add("probe-ip", probe_ip);
  table.add("fetch-device-info", fetch_device_info);
  table.add("check-device-heartbeat", check_device_heartbeat);
  table.add("send-pair-request", send_pair_request);
  table.add("device-unbind", device_unbind);
  table.add("update-bound-devices", update_bound_devices);
  table.add("notify-device-list-changed", notify_device_list_changed);
  table.add("device-meta:update", device_meta_update);
}

}  // namespace ombrelin::ipc
