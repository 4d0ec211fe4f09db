// SPDX-License-Identifier: MIT
#include "discovery/local_address.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "state/text.h"

namespace ombrelin::discovery {
namespace {

using os::Ipv4Address;
using namespace std::string_view_literals;

// Chooses the address this machine shows to its LAN and ranks its further addresses. The facts, an
// interface list and a route probe, come from the system directly or through a cache that keeps
// each for a given time. Adapter names are lowered and searched for known words, address ranges
// give points, and the highest score wins. local_lan_ip picks one address and has fallbacks, so it
// returns one even without facts; ranked_lan_ips puts that choice first if it is among the ranked
// ones. The two use separate filters and scores.
constexpr std::string_view kFallbackAddress = "127.0.0.1";

constexpr std::array kKindWords = {"wlan"sv,   "wi-fi"sv, "wifi"sv, "ethernet"sv,
                                   "以太网"sv, "无线"sv,  "lan"sv};
// Matched as substrings of a lowered name, so entries here must be lower-case; "tun" finds "tun0"
// as well as "wintun".
constexpr std::array kVirtualWords = {
    "tap"sv, "tun"sv,       "wintun"sv,  "cfw"sv,       "clash"sv,    "v2ray"sv,   "xray"sv,
    "vpn"sv, "wireguard"sv, "openvpn"sv, "tailscale"sv, "zerotier"sv, "hamachi"sv, "utun"sv};
// Excluded by both choices, beyond loopback, docker and veth.
constexpr std::array kHostOnlyWords = {"vbox"sv,    "vmnet"sv, "vmware"sv,    "vethernet"sv,
                                       "hyper-v"sv, "wsl"sv,   "bluetooth"sv, "蓝牙"sv,
                                       "p2p"sv,     "awdl"sv};

// Adapter names are compared after Unicode lower-casing. Every word tested is ASCII or has no
// letter case, and only two non-ASCII letters have a lower case holding an ASCII letter: the
// Kelvin sign ("k") and the capital I with dot above ("i" and a combining dot). Lowering ASCII
// and those two decides every test exactly as full lower-casing would.
std::string lower_name(std::string_view name) {
  constexpr std::string_view kKelvinSign = "\u212A";
  constexpr std::string_view kCapitalIWithDot = "\u0130";
  const std::string lowered = ascii_lower(utf8_lossy(name));
  std::string out;
  out.reserve(lowered.size() + 1);
  for (std::size_t at = 0; at < lowered.size(); ++at) {
    const std::string_view rest = std::string_view(lowered).substr(at);
    if (rest.starts_with(kKelvinSign)) {
      out += 'k';
      // The loop adds the last step itself, so only the remaining bytes of the character are
      // skipped here.
      at += kKelvinSign.size() - 1;
    } else if (rest.starts_with(kCapitalIWithDot)) {
      out += "i\u0307";
      at += kCapitalIWithDot.size() - 1;
    } else {
      out += lowered[at];
    }
  }
  return out;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return text.contains(w); });
}

// "en" and "eth" count only at the start, as in "en0" or "eth0"; searched for anywhere, "en" would
// also be found in "openvpn".
bool is_wifi_or_ethernet(std::string_view lowered) {
  return contains_any(lowered, kKindWords) || lowered.starts_with("en") ||
         lowered.starts_with("eth");
}

bool is_loopback(const Ipv4Address& a) {
  return a[0] == 127;
}
bool is_link_local(const Ipv4Address& a) {
  return a[0] == 169 && a[1] == 254;
}
bool in_10(const Ipv4Address& a) {
  return a[0] == 10;
}
bool in_172_16(const Ipv4Address& a) {
  return a[0] == 172 && a[1] >= 16 && a[1] <= 31;
}
bool in_192_168(const Ipv4Address& a) {
  return a[0] == 192 && a[1] == 168;
}
bool in_shared_space(const Ipv4Address& a) {
  return a[0] == 100 && a[1] >= 64 && a[1] <= 127;
}
bool in_benchmark_range(const Ipv4Address& a) {
  return a[0] == 198 && (a[1] == 18 || a[1] == 19);
}

bool usable_for_local_ip(const NetworkInterface& entry) {
  const Ipv4Address& a = entry.address;
  if (is_loopback(a) || is_link_local(a) || in_benchmark_range(a)) return false;
  // Carrier-grade NAT space is a VPN's (as Tailscale uses it) or a provider's, never a LAN's.
  if (in_shared_space(a)) return is_virtual_adapter(entry.name);
  return true;
}

// The points stay below the 50 that pick_interface_ip adds for Wi-Fi or Ethernet, so the adapter's
// kind outweighs the range. Other ranges still get 1 and remain candidates.
std::int32_t local_ip_range_score(const Ipv4Address& a) {
  if (in_192_168(a)) return 40;
  if (in_172_16(a)) return 30;
  if (in_10(a)) return 20;
  return 1;
}

// Virtual adapters are not excluded here, only marked down later. "lo" and "lo0" must match whole,
// so a name like "Local Area Connection" stays in.
bool excluded_from_ranking(std::string_view lowered) {
  return lowered == "lo" || lowered == "lo0" || lowered.contains("loopback") ||
         lowered.contains("docker") || lowered.contains("veth") || lowered.starts_with("br-") ||
         contains_any(lowered, kHostOnlyWords);
}

// Nothing means the address is left out of the ranking, as public and link-local ones are. 0 is a
// real score, for shared space on a virtual adapter.
std::optional<std::int32_t> ranking_range_score(const NetworkInterface& entry) {
  const Ipv4Address& a = entry.address;
  if (is_loopback(a)) return std::nullopt;
  if (a[0] == 100) {
    if (in_shared_space(a) && is_virtual_adapter(entry.name)) return 0;
    return std::nullopt;
  }
  if (in_192_168(a)) return 30;
  if (in_172_16(a)) return 20;
  if (in_10(a)) return 10;
  return std::nullopt;
}

// The sort is stable, so entries with equal scores keep the order of the interface list.
template <class T>
void sort_by_score(std::vector<T>& items) {
  std::ranges::stable_sort(items, std::ranges::greater{}, &T::score);
}

std::vector<NetworkInterface> interfaces_or_none(const AddressFacts& facts) {
  // Calling an empty std::function throws, hence the test. A failed listing also becomes an empty
  // list, which leads the caller to its fallbacks.
  if (!facts.interfaces) return {};
  auto listed = facts.interfaces();
  if (!listed) return {};
  return std::move(*listed);
}

std::optional<std::string> probe_or_none(const AddressFacts& facts) {
  if (!facts.route_probe) return std::nullopt;
  const auto address = facts.route_probe();
  if (!address) return std::nullopt;
  return os::dotted(*address);
}

}  // namespace

const AddressFacts& system_address_facts() {
  // Built on the first call and then shared; C++ makes this initialization happen once even with
  // several threads.
  static const AddressFacts facts{os::list_network_interfaces,
                                  os::default_route_address};
  return facts;
}

namespace {

// One fact, asked again only once it is older than the given age.
template <class Value>
class Kept {
 public:
  Kept(std::function<Value()> ask, std::chrono::milliseconds max_age)
      : ask_(std::move(ask)), max_age_(max_age) {}

  // The lock is held while asking, so callers arriving together wait for one answer instead of
  // each asking; `ask_` must therefore not call back into the same object. A Value that reports
  // failure is kept like any other until it is too old. With a maximum age of 0 each call asks
  // again.
  Value operator()() {
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!value_ || now - asked_at_ >= max_age_) {
      value_ = ask_();
      asked_at_ = now;
    }
    return *value_;
  }

  // Dropping the value makes the next call ask whatever the age.
  void forget() {
    const std::lock_guard lock(mutex_);
    value_.reset();
  }

 private:
  std::function<Value()> ask_;
  std::chrono::milliseconds max_age_;
  std::mutex mutex_;
  std::optional<Value> value_;
  std::chrono::steady_clock::time_point asked_at_;
};

}  // namespace

AddressFacts cached_address_facts(AddressFacts facts, std::chrono::milliseconds max_age) {
  using Interfaces = Result<std::vector<NetworkInterface>>;
  using Probe = std::optional<os::Ipv4Address>;
  // The lambdas hold shared pointers, so copies of the returned facts use one cache and forgetting
  // through one copy affects all. Both functions in `facts` must be set, because the wrappers
  // around them are never empty and pass the later tests for that.
  auto interfaces = std::make_shared<Kept<Interfaces>>(std::move(facts.interfaces), max_age);
  auto probe = std::make_shared<Kept<Probe>>(std::move(facts.route_probe), max_age);
  return AddressFacts{[interfaces] { return (*interfaces)(); }, [probe] { return (*probe)(); },
                      [interfaces, probe] {
                        interfaces->forget();
                        probe->forget();
                      }};
}

bool is_virtual_adapter(std::string_view name) {
  return contains_any(lower_name(name), kVirtualWords);
}

bool is_excluded_interface(std::string_view name) {
  const std::string lowered = lower_name(name);
  return lowered.starts_with("lo") || lowered.contains("loopback") ||
         contains_any(lowered, kVirtualWords) || lowered.contains("docker") ||
         lowered.contains("veth") || contains_any(lowered, kHostOnlyWords) ||
         lowered.starts_with("br-");
}

std::vector<AddressCandidate> pick_interface_ip(const std::vector<NetworkInterface>& interfaces,
                                                const std::optional<std::string>& probe,
                                                bool strict) {
  std::vector<AddressCandidate> candidates;
  for (const NetworkInterface& entry : interfaces) {
    if (strict && is_excluded_interface(entry.name)) continue;
    if (!usable_for_local_ip(entry)) continue;
    AddressCandidate candidate{os::dotted(entry.address),
                               local_ip_range_score(entry.address)};
    if (is_wifi_or_ethernet(lower_name(entry.name))) candidate.score += 50;
    if (probe && *probe == candidate.address) candidate.score += 100;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::string choose_local_lan_ip(const std::vector<NetworkInterface>& interfaces,
                                const std::optional<std::string>& probe) {
  // The lenient pass runs only if the strict one finds nothing, so an address on "tun0" is chosen
  // only when no ordinary adapter has a usable one, even if the probe names it.
  for (const bool strict : {true, false}) {
    auto candidates = pick_interface_ip(interfaces, probe, strict);
    if (!candidates.empty()) {
      sort_by_score(candidates);
      return candidates.front().address;
    }
  }
  return probe.value_or(std::string(kFallbackAddress));
}

std::vector<std::string> rank_lan_ips(const std::vector<NetworkInterface>& interfaces,
                                      std::string_view local_ip) {
  std::vector<AddressCandidate> ranked;
  for (const NetworkInterface& entry : interfaces) {
    const std::string lowered = lower_name(entry.name);
    if (excluded_from_ranking(lowered)) continue;
    const auto range_score = ranking_range_score(entry);
    if (!range_score) continue;
    std::int32_t score = (is_wifi_or_ethernet(lowered) ? 100 : 50) + *range_score;
    // Puts virtual adapters last: they reach at most 100 + 30 - 100 = 30, while others have at
    // least 50 + 10 = 60.
    if (contains_any(lowered, kVirtualWords)) score -= 100;
    ranked.push_back({os::dotted(entry.address), score});
  }
  sort_by_score(ranked);

  std::vector<std::string> addresses;
  for (AddressCandidate& candidate : ranked) {
    // The list is already sorted, so the first of several equal addresses is the one with the best
    // score.
    if (std::ranges::find(addresses, candidate.address) == addresses.end()) {
      addresses.push_back(std::move(candidate.address));
    }
  }
  const auto local = std::ranges::find(addresses, local_ip);
  // Moves the local address to the front and keeps the order of the rest: a, b, c with c local
  // becomes c, a, b. An address that is not in the list is not added.
  if (local != addresses.end()) std::rotate(addresses.begin(), local, local + 1);
  return addresses;
}

std::string local_lan_ip(const AddressFacts& facts) {
  return choose_local_lan_ip(interfaces_or_none(facts), probe_or_none(facts));
}

std::vector<std::string> ranked_lan_ips(const AddressFacts& facts) {
  // The interfaces are asked for twice, here and in local_lan_ip; cached facts normally give both
  // the same list.
  return rank_lan_ips(interfaces_or_none(facts), local_lan_ip(facts));
}

}  // namespace ombrelin::discovery
