// SPDX-License-Identifier: MIT
#include "ipc/message_channels.h"

#include "db/device_store.h"
#include "discovery/device_info.h"
#include "file_transfer/json_posts.h"
#include "ipc/current_device.h"
#include "ipc/device_channels.h"
#include "state/clock.h"

namespace ombrelin::ipc {
namespace {

// Posts chat messages, texts and face-to-face grant requests to other devices as JSON, and keeps
// the face-to-face switch. A handler reads its positional arguments, builds a body that carries
// this device's id or details from AppState, and hands it to one of two senders: post_json_e2e for
// chat and ordinary texts, post_json_to_peer for face-to-face traffic. Chat also looks up the
// receiver's id, first among the bound devices in memory and then in the database. The handlers
// share the f2f_active flag, and switching it off also clears the grants held in AppState.
constexpr std::string_view kMessagesPath = "/api/v1/messages";
// Both text channels post here, with bodies made by text_body.
constexpr std::string_view kClipboardPath = "/api/v1/clipboard";
constexpr std::string_view kF2fRequestPath = "/api/v1/f2f/request";
constexpr std::string_view kMappedPrefix = "::ffff:";

std::string_view without_mapped_prefix(std::string_view ip) {
  if (ip.size() > 6 && ip.starts_with(kMappedPrefix)) ip.remove_prefix(kMappedPrefix.size());
  return ip;
}

// For a post that failed: the page gets an ordinary reply with "success" false and the error text,
// rather than a failing channel.
Json post_failure(std::string_view error) {
  return Json{{"error", error}, {"success", false}};
}

// The pointer leads into `object` and is good only while that object lives unchanged. It is null
// for a non-object or a missing key; a key that holds JSON null still gives a pointer.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Where and what "send-chat-message" sends, from its one argument.
struct ChatTarget {
  std::string ip;
  std::uint16_t port = discovery::kServicePort;
  // The "message" member of the request, or the whole request when it has none.
  Json message;
};

// The port of a chat target: any non-negative whole number, cut to its low 16 bits.
std::uint16_t chat_port(const Json* given) {
  const auto port = given ? json_i64(*given) : std::nullopt;
  if (!port || *port < 0) return discovery::kServicePort;
  // 70000 becomes 4464 (70000 - 65536), while a missing, unreadable or negative port has already
  // gone to the service port above.
  return static_cast<std::uint16_t>(*port & 0xFFFF);
}

ChatTarget read_chat_target(const Json& request) {
  ChatTarget target;
  target.ip = json_text(request, "targetIP").value_or(json_text(request, "ip").value_or(""));
  const Json* port = member(request, "targetPort");
  // "targetPort" wins by being present, not by being usable: if it holds something that is no
  // number, the service port is used and "port" is not looked at.
  target.port = chat_port(port ? port : member(request, "port"));
  const Json* message = member(request, "message");
  target.message = message ? *message : request;
  return target;
}

// The connection is held for the whole lookup, and the bound list is copied under its own lock
// inside that, so the locks are taken in the order database, then bound devices. A list that
// cannot be read counts as empty, which leaves the stored devices to search.
Result<std::string> target_device_id(AppState& state, const std::string& ip) {
  return state.db.with([&](db::Connection& db) {
    const std::vector<Json> bound =
        state.bound_devices.with([](const std::vector<Json>& devices) { return devices; })
            .value_or(std::vector<Json>());
    return device_id_by_address(db, bound, ip);
  });
}

Json chat_reply(const Json& answer) {
  // Only an explicit false is a refusal; a peer's answer without a readable "success" counts as
  // delivered.
  if (json_bool(answer, "success") != false) return Json{{"success", true}};
  const Json* code = member(answer, "code");
  // The peer's code is passed on with whatever JSON type it has.
  return Json{{"reason", code ? *code : Json("unknown")}, {"success", false}};
}

// Two kinds of failure leave here: a local one, such as an unreadable database or own device,
// fails the channel, while a failed post or a peer's refusal comes back as a reply with "success"
// false.
Result<Json> send_chat_message(ChannelContext& context, Args& args) {
  AppState& state = context.state;
  ChatTarget target = read_chat_target(arg_value(args, 0));
  auto found_id = target_device_id(state, target.ip);
  if (!found_id) return found_id.failure();
  // Only an object can take the extra members; any other message is posted as given. The sender's
  // name replaces one set by the page, but a "targetDeviceId" from the page stays when the lookup
  // finds no id.
  if (target.message.is_object()) {
    auto own = current_device_info(state);
    if (!own) return own.failure();
    target.message["sourceDeviceName"] = own->at("name");
    if (!found_id->empty()) target.message["targetDeviceId"] = *found_id;
  }
  auto answer = file_transfer::post_json_e2e(state, target.ip, target.port, kMessagesPath,
                                             target.message, state.device_id, kMessagePostTimeout);
  if (!answer) return post_failure(answer.error());
  return chat_reply(*answer);
}

// The body of a text to a device; its target id as "send-text-to-device" gives it (any value).
Json text_body(AppState& state, const Args& args, Json target_device_id) {
  // Argument 2 is the content in both text channels, so their argument orders must stay the same
  // up to there.
  return Json{{"content", arg_text(args, 2)},      {"isDirectSend", true},
              {"sourceDeviceId", state.device_id}, {"targetDeviceId", std::move(target_device_id)},
              {"timestamp", now_millis()},         {"type", "text"}};
}

// Peers report a missing binding in three ways, two codes and one message text; one match is
// enough.
bool says_unbound(const Json& answer) {
  return json_text(answer, "code") == "AUTH_NOT_BOUND" || json_text(answer, "code") == "unbound" ||
         json_text(answer, "message") == "Device is not bound";
}

Result<Json> send_text_to_device(ChannelContext& context, Args& args) {
  AppState& state = context.state;
  const Json body = text_body(state, args, arg_value(args, 3));
  auto answer =
      file_transfer::post_json_e2e(state, arg_text(args, 0), port_arg(args, 1), kClipboardPath,
                                   body, state.device_id, kMessagePostTimeout);
  if (!answer) return post_failure(answer.error());
  // The page gets the peer's own answer, with this flag added so that it need not know the three
  // forms. The object check comes first because a key cannot be set on an array or a text.
  if (answer->is_object() && says_unbound(*answer)) (*answer)["unbound"] = true;
  return std::move(*answer);
}

// Unlike the ordinary text channel, a failed post fails the channel itself. Arguments 3, 4 and 5
// are the target id, a text handed to the sender as it is, and the transfer id.
Result<Json> send_f2f_text(ChannelContext& context, Args& args) {
  AppState& state = context.state;
  std::string transfer_id = arg_text(args, 5);
  // Without an id from the page, one is made from the clock in milliseconds, such as
  // "f2f-text-1700000000000".
  if (transfer_id.empty()) transfer_id = "f2f-text-" + std::to_string(now_millis());
  const Json body = text_body(state, args, arg_text(args, 3));
  return file_transfer::post_json_to_peer(arg_text(args, 0), port_arg(args, 1), kClipboardPath,
                                          body, state.device_id, arg_text(args, 4), transfer_id,
                                          kMessagePostTimeout);
}

Result<Json> request_f2f_grant(ChannelContext& context, Args& args) {
  AppState& state = context.state;
  auto own = current_device_info(state);
  if (!own) return own.failure();
  // The peer receives this device's full details under "device"; the empty text and the nullopt
  // fill the places where send_f2f_text passes argument 4 and a transfer id.
  return file_transfer::post_json_to_peer(arg_text(args, 0), port_arg(args, 1), kF2fRequestPath,
                                          Json{{"device", std::move(*own)}}, state.device_id, "",
                                          std::nullopt, kF2fGrantRequestTimeout);
}

// Switching the mode off ends every grant: the flag goes first, so a grant being issued at the
// same moment either sees the mode off or is cleared with the rest.
Result<Json> set_f2f_active(ChannelContext& context, Args& args) {
  const Json given = arg_value(args, 0);
  // Only the JSON boolean true switches the mode on; the text "true", a number or null switches it
  // off and so clears the grants.
  const bool active = given.is_boolean() && given.get<bool>();
  context.state.f2f_active = active;
  if (!active) {
    (void)context.state.f2f_grants.with(
        [](std::map<std::string, F2fGrant>& grants) { grants.clear(); });
  }
  return Json{{"active", active}, {"success", true}};
}

Result<Json> get_f2f_active(ChannelContext& context, Args&) {
  return Json{{"active", context.state.f2f_active.load()}, {"success", true}};
}

}  // namespace

std::string device_id_by_address(db::Connection& db, const std::vector<Json>& bound_devices,
                                 std::string_view ip) {
  const std::string_view wanted = without_mapped_prefix(ip);
  for (const Json& device : bound_devices) {
    const auto address = json_text(device, "ip");
    if (!address || without_mapped_prefix(*address) != wanted) continue;
    // A matching device without a text id does not end the search; a later entry at the same
    // address may still supply one.
    if (auto id = json_text(device, "id")) return *id;
  }
  // The database is asked with the shortened address too. A failed read and an address without a
  // device both end as empty text, so callers cannot tell them apart.
  auto stored = db::device_id_at_address(db, wanted);
  return stored && *stored ? **stored : std::string();
}

void add_message_channels(ChannelTable& table) {
  table.add("send-chat-message", send_chat_message);
  table.add("send-text-to-device", send_text_to_device);
  table.add("send-f2f-text", send_f2f_text);
  table.add("request-f2f-grant", request_f2f_grant);
  table.add("set-f2f-active", set_f2f_active);
  table.add("get-f2f-active", get_f2f_active);
}

}  // namespace ombrelin::ipc
