// SPDX-License-Identifier: MIT
#include "discovery/lan_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "discovery/local_address.h"
#include "discovery/peer_client.h"
#include "state/text.h"

namespace ombrelin::discovery {
namespace {

using Clock = std::chrono::steady_clock;
using os::Ipv4Address;

// Finds devices on the local networks in two ways at once and joins the results. scan_lan derives
// broadcast targets and host addresses from the interface list; a second thread then sends
// discovery datagrams and gathers the answers in UdpReplies, while the calling thread runs the
// HTTP probes. Both ways turn an answer into a JSON item of the same form, holding the address it
// came from and two f2f keys with equal values. The lists are merged only after the thread has
// been joined, and the UDP items take precedence.
constexpr std::size_t kUdpReceiveBuffer = 4096;
constexpr int kWidestSweptPrefix = 24;
constexpr std::string_view kServiceName = "ombrelin";
constexpr std::string_view kInfoPath = "/api/v1/info";

bool usable(const os::NetworkInterface& interface) {
  return !is_excluded_interface(interface.name);
}

std::string quad(int a, int b, int c, int d) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
         std::to_string(d);
}

bool is_rfc1918(const Ipv4Address& a) {
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

std::uint32_t to_u32(const Ipv4Address& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) |
         a[3];
}

std::string from_u32(std::uint32_t v) {
  return quad(static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xff),
              static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff));
}

int prefix_length(const Ipv4Address& netmask) {
  return std::popcount(to_u32(netmask));
}

// The two readers differ in which key wins when a device sends both. A key that is present but not
// true counts as off; the other key is not consulted then.
bool f2f_flag_udp(const Json& device) {
  const char* key = device.contains("f2fActive") ? "f2fActive" : "isF2fActive";
  return json_bool(device, key) == true;
}

bool f2f_flag_merge(const Json& item) {
  const char* key = item.contains("isF2fActive") ? "isF2fActive" : "f2fActive";
  return json_bool(item, key) == true;
}

// Writes both keys, so for a finished item either reader gives the same answer.
void set_f2f(Json& item, bool on) {
  item["f2fActive"] = on;
  item["isF2fActive"] = on;
}

// The UDP half: two bursts of requests, then listening until the window closes.
void udp_scan_worker(const std::vector<std::string>& targets, const std::string& payload,
                     const std::string& own_id, os::UdpSocket socket,
                     const ScanOptions& options, UdpReplies& replies) {
  const auto start = Clock::now();
  std::array<char, kUdpReceiveBuffer> buffer{};
  send_discover(targets, payload, socket, options.discovery_port);
  bool second_sent = false;
  while (Clock::now() - start < options.udp_window) {
    // UDP datagrams can get lost, so a second burst gives silent devices another chance.
    // UdpReplies drops the repeated answers this causes.
    if (!second_sent && Clock::now() - start > options.second_burst_after) {
      send_discover(targets, payload, socket, options.discovery_port);
      second_sent = true;
    }
    // The receive timeout set in scan_lan brings the loop back to its clock tests when nothing
    // arrives; without it a quiet network could hold the thread past the window.
    auto received = socket.receive_from(buffer);
    if (!received) continue;
    // The buffer is reused, so the view must end at the received size or it would include bytes of
    // an earlier datagram.
    replies.take(std::string_view(buffer.data(), received->size),
                 os::dotted(received->source.address), own_id);
  }
}

// The HTTP half: every host asked for its device information, many at once.
std::vector<Json> probe_all(const std::vector<std::string>& hosts, const std::string& own_id,
                            const ScanProgress& progress, const ScanOptions& options) {
  std::vector<os::ProbeRequest> requests;
  requests.reserve(hosts.size());
  for (const std::string& host : hosts) {
    requests.push_back(
        {host, options.service_port, peer_get_request(kInfoPath, host, options.service_port)});
  }
  std::vector<Json> found;
  std::uint32_t probed = 0;
  const auto total = static_cast<std::uint32_t>(hosts.size());
  // The index refers to `requests`, which was filled in the order of `hosts`, so it names the host
  // as well. `found` and `probed` have no lock: the callback must not run on two threads at once.
  os::run_probes(
      requests, options.probe_limits, [&](std::size_t index, Result<std::string> response) {
        if (response) {
          if (auto answer = response_body_json(*response)) {
            if (auto item = item_from_probe_answer(*answer, hosts[index], own_id)) {
              found.push_back(std::move(*item));
            }
          }
        }
        if (progress) progress(++probed, total);
      });
  return found;
}

// Takes the first Content-Length line, and gives nothing if its value is not a plain number that
// fits 64 bits: "12abc" and "-5" are both refused. Lines are cut at '\n', so the '\r' has to go in
// the trim for the full-match test to succeed.
std::optional<std::uint64_t> content_length(std::string_view head) {
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_lower(trim(line.substr(0, colon))) != "content-length") continue;
    const std::string_view value = trim(line.substr(colon + 1));
    std::uint64_t length = 0;
    const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (value.empty() || error != std::errc() || ptr != value.data() + value.size()) {
      return std::nullopt;
    }
    return length;
  }
  return std::nullopt;
}

}  // namespace

void UdpReplies::take(std::string_view bytes, std::string_view source_ip, std::string_view own_id) {
  auto item = item_from_udp_reply(bytes, source_ip, own_id);
  if (!item) return;
  const std::lock_guard lock(mutex_);
  const auto id = item_id(*item);
  // Repeats are dropped before the source is counted, so a device answering both bursts uses one
  // of its 4 places. The total is tested before `per_source_` is touched, which keeps that map
  // within 1024 entries too.
  const bool known = std::ranges::any_of(items_, [&](const Json& r) { return item_id(r) == id; });
  if (known || items_.size() >= kInAll) return;
  std::size_t& from_source = per_source_[std::string(source_ip)];
  if (from_source >= kPerSource) return;
  ++from_source;
  items_.push_back(std::move(*item));
}

std::vector<Json> UdpReplies::items() const {
  // The copy is made under the lock, so the caller can read it while take() goes on adding.
  const std::lock_guard lock(mutex_);
  return items_;
}

std::vector<std::string> udp_targets(const Interfaces& interfaces) {
  std::set<std::string> targets;
  for (const auto& interface : interfaces) {
    if (!usable(interface)) continue;
    const auto& a = interface.address;
    if (interface.broadcast) targets.insert(os::dotted(*interface.broadcast));
    targets.insert(quad(a[0], a[1], a[2], 255));
    if (a[0] == 10) targets.insert(quad(10, a[1], 255, 255));
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) targets.insert(quad(172, a[1], 255, 255));
    if (a[0] == 192 && a[1] == 168) targets.insert("192.168.255.255");
  }
  targets.insert("255.255.255.255");
  return {targets.begin(), targets.end()};
}

std::vector<std::string> probe_hosts(const Interfaces& interfaces) {
  std::set<std::uint32_t> hosts;
  for (const auto& interface : interfaces) {
    if (!usable(interface) || !is_rfc1918(interface.address)) continue;
    const int prefix = std::max(prefix_length(interface.netmask), kWidestSweptPrefix);
    // A /31 or /32 has no addresses between network and broadcast. Past this test the shift below
    // is by 2 to 8 bits.
    if (prefix >= 31) continue;
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
    const std::uint32_t own = to_u32(interface.address);
    const std::uint32_t network = own & mask;
    const std::uint32_t broadcast = network | ~mask;
    for (std::uint32_t host = network + 1; host < broadcast; ++host) {
      if (host != own) hosts.insert(host);
    }
  }
  std::vector<std::string> out;
  out.reserve(hosts.size());
  for (const std::uint32_t host : hosts)
    out.push_back(from_u32(host));
  return out;
}

std::optional<Json> item_from_udp_reply(std::string_view bytes, std::string_view source_ip,
                                        std::string_view own_id) {
  const auto reply = parse_json(datagram_text(bytes));
  if (!reply || json_text(*reply, "type") != kDiscoverResponseType || !reply->contains("device")) {
    return std::nullopt;
  }
  const Json& device = reply->at("device");
  const auto id = item_id(device);
  if (!id || id->empty() || *id == own_id) return std::nullopt;
  Json item = device;
  // The address the datagram came from replaces an "ip" the device may have sent.
  item["ip"] = std::string(source_ip);
  set_f2f(item, f2f_flag_udp(device));
  return item;
}

std::optional<Json> item_from_probe_answer(const Json& answer, std::string_view host,
                                           std::string_view own_id) {
  if (!answer.is_object() || json_text(answer, "service") != kServiceName) return std::nullopt;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object() || data->empty()) return std::nullopt;
  const auto name = json_text(*data, "name");
  if (!name || name->empty()) return std::nullopt;
  if (item_id(*data) == own_id) return std::nullopt;
  Json item = *data;
  item["ip"] = std::string(host);
  if (!data->contains("id")) item["id"] = "device-" + std::string(host);
  set_f2f(item, f2f_flag_udp(*data));
  return item;
}

Result<Json> response_body_json(std::string_view raw) {
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return fail("connection closed before response headers");
  const std::string head = utf8_lossy(raw.substr(0, head_end));
  std::string body(raw.substr(head_end + 4));
  // The length only ever shortens the body: with 10 announced and 14 received, the last 4 bytes
  // go. A body that is too short is left for the later steps to judge.
  if (const auto length = content_length(head); length && *length < body.size()) {
    body.resize(static_cast<std::size_t>(*length));
  }
  if (ascii_lower(head).find("transfer-encoding: chunked") != std::string::npos) {
    auto decoded = decode_chunked_body(body);
    if (!decoded) return decoded.failure();
    body = std::move(*decoded);
  }
  auto parsed = parse_json(body);
  if (!parsed) return fail("invalid json response");
  return std::move(*parsed);
}

std::vector<Json> merge_scan_results(std::vector<Json> udp_items,
                                     const std::vector<Json>& probe_items,
                                     std::string_view own_id) {
  std::vector<Json> merged = std::move(udp_items);
  for (const Json& probed : probe_items) {
    const std::string id = item_id(probed).value_or("");
    const std::string ip = json_text(probed, "ip").value_or("");
    if (!id.empty() && id == own_id) continue;
    const auto match = std::ranges::find_if(merged, [&](const Json& item) {
      return (!id.empty() && item_id(item) == id) || (!ip.empty() && json_text(item, "ip") == ip);
    });
    if (match == merged.end()) {
      merged.push_back(probed);
    } else if (f2f_flag_merge(probed)) {
      set_f2f(*match, true);
    }
  }
  return merged;
}

Result<std::vector<Json>> scan_lan(AppState& state, const ScanProgress& progress,
                                   const ScanOptions& options) {
  auto socket = os::UdpSocket::bind("0.0.0.0", 0);
  if (!socket) return socket.failure();
  if (auto on = socket->set_broadcast(true); !on) return on.failure();
  if (auto timeout = socket->set_receive_timeout(options.udp_receive_timeout); !timeout) {
    return timeout.failure();
  }
  const Interfaces interfaces = options.interfaces().value_or(Interfaces{});
  const std::vector<std::string> targets = udp_targets(interfaces);
  const std::string own_id = state.device_id;
  const std::string payload = discover_json_payload();

  UdpReplies replies;
  std::thread udp_thread;
  try {
    // The thread owns the socket but only refers to the other locals, so it must be joined before
    // they go out of scope.
    udp_thread = std::thread([&, socket = std::move(*socket)]() mutable {
      udp_scan_worker(targets, payload, own_id, std::move(socket), options, replies);
    });
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  const std::vector<Json> probe_items =
      probe_all(probe_hosts(interfaces), own_id, progress, options);
  // After the join no more replies can arrive, so the list read next is complete.
  udp_thread.join();
  return merge_scan_results(replies.items(), probe_items, own_id);
}

}  // namespace ombrelin::discovery
