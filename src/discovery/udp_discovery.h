// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/local_address.h"
#include "os/udp_socket.h"
#include "state/app_state.h"
#include "state/json.h"

namespace ombrelin::discovery {

inline constexpr std::uint16_t kDiscoveryPort = 38890;
inline constexpr std::string_view kDiscoverText = "OMBRELIN_DISCOVER";
inline constexpr std::string_view kDiscoverResponseType = "OMBRELIN_RESPONSE";

// The JSON form of the request: {"type":"discover"}.
std::string discover_json_payload();

// A datagram as text: UTF-8 with invalid sequences replaced, NULs and then white space removed at
// both ends.
std::string datagram_text(std::string_view bytes);

// Whether the datagram asks for this device: the plain form exactly, or a JSON object whose
// "type" is "discover".
bool is_discover_request(std::string_view bytes);

// Whether a request may be answered at its source. A reply to port 0, or to a broadcast or
// multicast address, would go to many hosts or nowhere: a forged source would make us flood.
bool answerable_source(const os::UdpEndpoint& source,
                       const std::vector<os::NetworkInterface>& interfaces);

// The compact reply text: {"device": the device information's "data", "type": ...}.
std::string discover_reply_text(AppState& state, const AddressFacts& facts);

// Answers requests on `socket` until `stop` is set (and the socket shut down to wake it).
void serve_discovery(os::UdpSocket& socket, AppState& state, const AddressFacts& facts,
                     const std::atomic<bool>& stop);

// The discovery service thread's body: binds UDP 38890 on every IPv4 interface and answers for
// the life of the process with the own-address facts given (the peer service's, which it keeps
// for a while, so a datagram never makes it enumerate the interfaces); returns only when it
// cannot bind, after logging why.
void discovery_responder(AppState& state, AddressFacts facts = system_address_facts());

// Sends both request forms, the plain one first, to `port` of every target in order; failed
// sends are skipped without a word.
void send_discover(const std::vector<std::string>& targets, std::string_view payload,
                   os::UdpSocket& socket, std::uint16_t port = kDiscoveryPort);

}  // namespace ombrelin::discovery
