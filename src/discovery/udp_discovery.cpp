// SPDX-License-Identifier: MIT
#include "discovery/udp_discovery.h"

#include <array>

#include "discovery/device_info.h"
#include "state/log.h"
#include "state/text.h"

namespace ombrelin::discovery {
namespace {

// Answers discovery requests that arrive over UDP and sends such requests to other hosts.
// discovery_responder binds the socket and hands it to serve_discovery, which blocks on one
// datagram at a time, drops what is_discover_request refuses and passes the rest to answer. The
// source address is checked before a reply is built, so a request from an unanswerable address
// costs no device lookup.
constexpr std::size_t kReceiveBuffer = 2048;

bool is_multicast_or_reserved(const os::Ipv4Address& address) {
  return address[0] >= 224;  // 224/4 multicast, 240/4 reserved and 255.255.255.255
}

bool is_this_network(const os::Ipv4Address& address) {
  return address[0] == 0;
}

bool is_directed_broadcast(const os::Ipv4Address& address,
                           const std::vector<os::NetworkInterface>& interfaces) {
  for (const auto& interface : interfaces) {
    if (interface.broadcast && *interface.broadcast == address) return true;
    os::Ipv4Address computed{};
    for (std::size_t i = 0; i < computed.size(); ++i) {
      computed[i] = static_cast<std::uint8_t>(interface.address[i] | ~interface.netmask[i]);
    }
    // With a full netmask the computed value is the interface's own address, so without this test
    // a request from this very host would pass for a broadcast.
    if (interface.netmask != os::Ipv4Address{255, 255, 255, 255} && computed == address) {
      return true;
    }
  }
  return false;
}

std::string endpoint_text(const os::UdpEndpoint& endpoint) {
  return os::dotted(endpoint.address) + ":" + std::to_string(endpoint.port);
}

void answer(os::UdpSocket& socket, const os::UdpEndpoint& source, AppState& state,
            const AddressFacts& facts) {
  const auto interfaces =
      facts.interfaces ? facts.interfaces() : os::list_network_interfaces();
  // When the interfaces cannot be listed, the empty list only switches off the directed-broadcast
  // test; port 0, multicast, reserved and 0.x sources are still refused.
  if (!answerable_source(source, interfaces.value_or(std::vector<os::NetworkInterface>{}))) {
    return;
  }
  if (auto sent = socket.send_to(discover_reply_text(state, facts), source); !sent) {
    log_err("[qelvo/responder] Failed to send response back to " + endpoint_text(source) +
            ": Io {\n    kind: send,\n    message: \"" + sent.error() + "\",\n}");
  }
}

}  // namespace

std::string discover_json_payload() {
  return to_json_text(Json{{"type", "discover"}});
}

std::string datagram_text(std::string_view bytes) {
  const std::string decoded = utf8_lossy(bytes);
  std::string_view text = decoded;
  // NULs go first, so white space inside them is trimmed too: "\0text \0" becomes "text".
  while (!text.empty() && text.front() == '\0')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0')
    text.remove_suffix(1);
  return std::string(trim(text));
}

bool is_discover_request(std::string_view bytes) {
  const std::string text = datagram_text(bytes);
  if (text == kDiscoverText) return true;
  const auto parsed = parse_json(text);
  return parsed && json_text(*parsed, "type") == "discover";
}

bool answerable_source(const os::UdpEndpoint& source,
                       const std::vector<os::NetworkInterface>& interfaces) {
  if (source.port == 0) return false;
  if (is_multicast_or_reserved(source.address) || is_this_network(source.address)) return false;
  return !is_directed_broadcast(source.address, interfaces);
}

std::string discover_reply_text(AppState& state, const AddressFacts& facts) {
  Json info = device_info_json(state, facts);
  Json reply = {{"device", std::move(info["data"])}, {"type", kDiscoverResponseType}};
  return to_json_text(reply);
}

void serve_discovery(os::UdpSocket& socket, AppState& state, const AddressFacts& facts,
                     const std::atomic<bool>& stop) {
  std::array<char, kReceiveBuffer> buffer{};
  while (!stop) {
    auto received = socket.receive_from(buffer);
    // Shutting the socket down wakes the blocked receive, so the flag is read again here, before
    // the wake-up is logged as an error or handled as a datagram.
    if (stop) return;
    if (!received) {
      log_err("[qelvo/responder] recv_from error: " + received.error());
      continue;
    }
    // A discovery reply has another "type" and is dropped here, so two responders do not answer
    // each other.
    if (!is_discover_request(std::string_view(buffer.data(), received->size))) continue;
    answer(socket, received->source, state, facts);
  }
}

void discovery_responder(AppState& state, AddressFacts facts) {
  auto socket = os::UdpSocket::bind("0.0.0.0", kDiscoveryPort);
  if (!socket) {
    log_err("[qelvo/responder] failed to bind UDP " + std::to_string(kDiscoveryPort) + ": " +
            socket.error());
    return;
  }
  // A flag that stays false keeps the loop running, so the socket and the flag on this stack frame
  // remain valid throughout.
  const std::atomic<bool> never{false};
  serve_discovery(*socket, state, facts, never);
}

void send_discover(const std::vector<std::string>& targets, std::string_view payload,
                   os::UdpSocket& socket, std::uint16_t port) {
  for (const std::string& target : targets) {
    const auto address = os::parse_ipv4(target);
    if (!address) continue;
    (void)socket.send_to(kDiscoverText, {*address, port});
    (void)socket.send_to(payload, {*address, port});
  }
}

}  // namespace ombrelin::discovery
