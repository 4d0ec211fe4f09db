// SPDX-License-Identifier: MIT
#include "file_transfer/transfer_registry.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>

#include "os/file_descriptor.h"
#include "state/guarded.h"

namespace ombrelin::file_transfer {
namespace {

// A set of ids that forgets its oldest entry beyond a cap.
class IdSet {
 public:
  // An insert made while the set already holds cap ids costs the oldest id its place, so
  // membership holds only for the latest cap ids.
  explicit IdSet(std::size_t cap) : cap_(cap) {}

  void insert(std::string_view id) {
    // A repeated insert leaves the id at its old place in order_. Age counts from the first
    // insertion, and order_ holds no id twice.
    if (ids_.contains(id)) return;
    ids_.emplace(id);
    order_.emplace_back(id);
    // With a cap of 2 and a, b held, inserting c makes the size 3, so a is dropped and b, c stay.
    // The set entry goes first because its key is read from the front of order_, which pop_front
    // destroys.
    while (ids_.size() > cap_) {
      ids_.erase(order_.front());
      order_.pop_front();
    }
  }
  bool contains(std::string_view id) const { return ids_.contains(id); }
  bool erase(std::string_view id) {
    const auto it = ids_.find(id);
    if (it == ids_.end()) return false;
    ids_.erase(it);
    // ids_ and order_ must hold the same ids. An entry left behind here would make a later insert
    // of the same id count as old and be evicted too early. The search is linear in the number of
    // ids held.
    std::erase(order_, id);
    return true;
  }

 private:
  std::size_t cap_;
  std::set<std::string, std::less<>> ids_;
  std::deque<std::string> order_;
};

using SocketMap =
    std::map<std::string, std::map<std::uint64_t, os::FileDescriptor>, std::less<>>;

// Built on the first call, which C++ runs once even when several threads arrive together.
Guarded<IdSet>& cancelled_transfers() {
  static Guarded<IdSet> set(kMaxCancelledTransfers);
  return set;
}

// Pauses come from the local user only, but are bounded all the same.
Guarded<IdSet>& paused_transfers() {
  static Guarded<IdSet> set(kMaxCancelledTransfers);
  return set;
}

// Transfer id to registration number to duplicate descriptor. One transfer can have several
// requests in flight, so each keeps an entry of its own.
Guarded<SocketMap>& transfer_sockets() {
  static Guarded<SocketMap> sockets;
  return sockets;
}

Guarded<std::map<std::string, TransferEndpoint, std::less<>>>& transfer_peers() {
  static Guarded<std::map<std::string, TransferEndpoint, std::less<>>> peers;
  return peers;
}

// One counter serves all transfers, so a number is not reused under another id or by a later
// request of the same one. It starts at 1, leaving 0 to a SocketRegistration that was not filled
// in.
std::atomic<std::uint64_t> next_registration{1};

Guarded<IdSet>& id_set(TransferSet set) {
  return set == TransferSet::cancelled ? cancelled_transfers() : paused_transfers();
}

// Shutting down acts on the connection itself, so it also ends reads and writes on the descriptor
// the request still uses. Closing the duplicate alone would leave that connection open.
void shut_down(os::FileDescriptor& socket) {
  ::shutdown(socket.get(), SHUT_RDWR);  // a failure changes nothing: the socket is closed next
  socket.reset();
}

}  // namespace

bool is_transfer_cancelled(std::string_view transfer_id) {
  return cancelled_transfers()
      .with([&](const IdSet& ids) { return ids.contains(transfer_id); })
      .value_or(false);
}

// The order matters: the id enters the cancelled set before the sockets are shut, so a request
// whose read or write breaks off already finds its transfer cancelled when it tests. The three
// locks are taken one after another, not nested.
std::optional<TransferEndpoint> stop_transfer(std::string_view transfer_id) {
  // Copied before the sockets are shut: a broken upload forgets its receiver at once.
  auto receiver = transfer_peer(transfer_id);
  (void)cancelled_transfers().with([&](IdSet& ids) { ids.insert(transfer_id); });
  (void)transfer_sockets().with([&](SocketMap& sockets) {
    const auto it = sockets.find(transfer_id);
    // With no request in flight there is nothing to shut, yet the id stays marked for the next
    // cancel test.
    if (it == sockets.end()) return;
    for (auto& [number, socket] : it->second)
      shut_down(socket);
    sockets.erase(it);
  });
  return receiver;
}

Result<SocketRegistration> register_transfer_socket(std::string_view transfer_id, int fd) {
  // The registry needs a descriptor of its own: the caller may close fd at any time, and its
  // number could then name another file. Close-on-exec keeps the duplicate out of programs this
  // process starts.
  os::FileDescriptor duplicate(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  // Returned before the map is touched, so a failed duplication leaves no empty entry under the
  // transfer.
  if (!duplicate) return fail(std::strerror(errno));
  return transfer_sockets().with([&](SocketMap& sockets) {
    const std::uint64_t number = next_registration.fetch_add(1);
    auto it = sockets.find(transfer_id);
    if (it == sockets.end())
      it = sockets.emplace(std::string(transfer_id), SocketMap::mapped_type{}).first;
    it->second.emplace(number, std::move(duplicate));
    return SocketRegistration{std::string(transfer_id), number};
  });
}

void unregister_transfer_socket(const SocketRegistration& registration) {
  (void)transfer_sockets().with([&](SocketMap& sockets) {
    const auto it = sockets.find(registration.transfer_id);
    // After stop_transfer the whole entry is gone, so the late unregister of a broken request ends
    // here. If a newer request has registered under the same id since, its different number
    // protects it from the erase below.
    if (it == sockets.end()) return;
    it->second.erase(registration.number);  // closes the duplicate
    // Dropping the emptied inner map keeps finished transfers from piling up in the outer one.
    if (it->second.empty()) sockets.erase(it);
  });
}

std::size_t registered_socket_count(std::string_view transfer_id) {
  return transfer_sockets()
      .with([&](const SocketMap& sockets) -> std::size_t {
        const auto it = sockets.find(transfer_id);
        return it == sockets.end() ? 0 : it->second.size();
      })
      .value_or(0);
}

void record_transfer_peer(std::string_view transfer_id, TransferEndpoint endpoint) {
  (void)transfer_peers().with(
      [&](auto& peers) { peers.insert_or_assign(std::string(transfer_id), std::move(endpoint)); });
}

std::optional<TransferEndpoint> remove_transfer_peer(std::string_view transfer_id) {
  return transfer_peers()
      .with([&](auto& peers) -> std::optional<TransferEndpoint> {
        const auto it = peers.find(transfer_id);
        if (it == peers.end()) return std::nullopt;
        // Moved out before the erase, which destroys the stored endpoint.
        TransferEndpoint endpoint = std::move(it->second);
        peers.erase(it);
        return endpoint;
      })
      .value_or(std::nullopt);
}

std::optional<TransferEndpoint> transfer_peer(std::string_view transfer_id) {
  return transfer_peers()
      .with([&](auto& peers) -> std::optional<TransferEndpoint> {
        const auto it = peers.find(transfer_id);
        if (it == peers.end()) return std::nullopt;
        // Returned by value, so the caller can use the endpoint after the lock is released, even
        // if the entry is replaced or removed meanwhile.
        return it->second;
      })
      .value_or(std::nullopt);
}

bool remove_transfer_id(TransferSet set, std::string_view transfer_id) {
  return id_set(set).with([&](IdSet& ids) { return ids.erase(transfer_id); }).value_or(false);
}

void pause_transfer(std::string_view transfer_id) {
  (void)paused_transfers().with([&](IdSet& ids) { ids.insert(transfer_id); });
}

void resume_transfer(std::string_view transfer_id) {
  remove_transfer_id(TransferSet::paused, transfer_id);
}

bool is_transfer_paused(std::string_view transfer_id) {
  return paused_transfers()
      .with([&](const IdSet& ids) { return ids.contains(transfer_id); })
      .value_or(false);
}

std::uint64_t progress_percent(std::uint64_t transferred, std::uint64_t total) {
  // An empty file counts as complete, and the division below is kept from a zero divisor.
  if (total == 0) return 100;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The test comes before the multiplication, which would otherwise wrap around to a small number.
  // Division rounds down: 1 of 3 gives 100 / 3 = 33, and 999 of 1000 gives 99, so 100 is not shown
  // early. More bytes than total, say 5 of 4, give 125 and are capped at 100.
  const std::uint64_t scaled = transferred > kMax / 100 ? kMax : transferred * 100;
  return std::min<std::uint64_t>(scaled / total, 100);
}

Json progress_payload(std::string_view transfer_id, std::string_view file_name,
                      std::uint64_t transferred, std::uint64_t total, std::string_view status) {
  return Json{{"id", transfer_id},
              {"fileName", file_name},
              {"progress", progress_percent(transferred, total)},
              {"speed", 0},
              {"transferred", transferred},
              {"total", total},
              {"status", status}};
}

}  // namespace ombrelin::file_transfer
