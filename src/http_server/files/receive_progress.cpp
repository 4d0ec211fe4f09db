// SPDX-License-Identifier: MIT
#include "http_server/files/receive_progress.h"

#include <algorithm>
#include <cmath>

#include "file_transfer/transfer_registry.h"
#include "state/json.h"

namespace ombrelin::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts the body bytes of incoming transfers and turns the counts into progress events for the
// shell. Arriving bytes go through update_receive_progress, which opens a map entry the first time
// it sees an id and sends throttled events from it. A stored chunk or an end state goes through
// emit_chunk_progress, which reads the running count while the status is "transferring" and
// removes the entry for any other status. Both work on the map inside RECEIVE_PROGRESS.with, so
// counting, eviction and removal share one guard.
constexpr auto kEventInterval = std::chrono::milliseconds(100);
constexpr double kMinElapsedSeconds = 0.001;

double seconds_since(SteadyClock::time_point start, SteadyClock::time_point now) {
  return std::chrono::duration<double>(now - start).count();
}

std::uint64_t speed_of(std::uint64_t received, double elapsed) {
  // Very short spans report 0, which also rules out a division by zero. Otherwise 500000 bytes in
  // 0.25 seconds give 2000000 bytes per second.
  if (elapsed <= kMinElapsedSeconds) return 0;
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(received) / elapsed));
}

// While bytes arrive: never 100 before the transfer completes.
std::uint64_t receiving_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  // The cast drops the fraction, so 995 of 1000 bytes give 99; 1000 of 1000 would give 100 and is
  // held at 99.
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(percent), 99);
}

void emit(shell::Shell* shell, const Json& payload) {
  if (shell != nullptr) (void)shell->emit(file_transfer::kTransferProgressEvent, payload);
}

void drop_oldest(ReceiveProgressMap& entries) {
  // Compares start times, not last activity, so a long transfer that is still running can be the
  // one dropped. An empty map yields end(), which must not be erased.
  const auto oldest = std::ranges::min_element(
      entries, {}, [](const auto& entry) { return entry.second.started_at; });
  if (oldest != entries.end()) entries.erase(oldest);
}

}  // namespace

void update_receive_progress(shell::Shell* shell, std::string_view transfer_id,
                             std::string_view file_name, std::uint64_t file_size,
                             std::string_view source_device_id, std::uint64_t new_bytes) {
  if (transfer_id.empty()) return;
  (void)RECEIVE_PROGRESS.with([&](ReceiveProgressMap& entries) {
    const SteadyClock::time_point now = SteadyClock::now();
    auto it = entries.find(transfer_id);
    if (it == entries.end()) {
      // Making room before the insertion keeps the map at kMaxReceiveProgress entries or fewer.
      if (entries.size() >= kMaxReceiveProgress) drop_oldest(entries);
      // The name, sender and total are fixed by the first call for an id. Since last_event_at
      // starts at now, that call counts its bytes but sends no event.
      it = entries
               .emplace(std::string(transfer_id),
                        ReceiveProgress{std::string(file_name), std::string(source_device_id), now,
                                        now, 0, file_size})
               .first;
    }
    ReceiveProgress& entry = it->second;
    // The builtin stores the wrapped sum even when it overflows, so the branch has to overwrite
    // it.
    if (__builtin_add_overflow(entry.received, new_bytes, &entry.received)) {
      entry.received = UINT64_MAX;
    }
    // A throttled call loses nothing: its bytes are already in the entry and show up in the next
    // event.
    if (now - entry.last_event_at < kEventInterval) return;
    entry.last_event_at = now;
    emit(shell, Json{{"fileName", entry.file_name},
                     {"id", it->first},
                     {"progress", receiving_percent(entry.received, entry.total)},
                     {"sourceDeviceId", entry.source_device_id},
                     {"speed", speed_of(entry.received, seconds_since(entry.started_at, now))},
                     {"status", "transferring"},
                     {"total", entry.total},
                     {"transferred", entry.received}});
  });
}

std::optional<ReceiveProgress> take_receive_progress(ReceiveProgressMap& entries,
                                                     std::string_view transfer_id) {
  const auto it = entries.find(transfer_id);
  if (it == entries.end()) return std::nullopt;
  ReceiveProgress taken = std::move(it->second);
  entries.erase(it);
  return taken;
}

void emit_chunk_progress(shell::Shell* shell, const ChunkProgress& progress) {
  std::uint64_t transferred = progress.received;
  std::uint64_t speed = 0;
  if (progress.status == "transferring") {
    (void)RECEIVE_PROGRESS.with([&](ReceiveProgressMap& entries) {
      const auto it = entries.find(progress.transfer_id);
      // Without an entry the caller's own count stands and the speed stays 0.
      if (it == entries.end()) return;
      transferred = it->second.received;
      speed = speed_of(transferred, seconds_since(it->second.started_at, SteadyClock::now()));
    });
  } else {
    (void)RECEIVE_PROGRESS.with([&](ReceiveProgressMap& entries) {
      (void)take_receive_progress(entries, progress.transfer_id);
    });
  }
  // Built from local copies, so the map is no longer held when this event is sent.
  Json payload{{"fileName", progress.file_name},
               {"id", progress.transfer_id},
               {"progress", file_transfer::progress_percent(transferred, progress.total)},
               {"sourceDeviceId", progress.source_device_id},
               {"speed", speed},
               {"status", progress.status},
               {"total", progress.total},
               {"transferred", transferred}};
  if (progress.file_path) payload["filePath"] = *progress.file_path;
  if (progress.error) payload["error"] = *progress.error;
  emit(shell, payload);
}

}  // namespace ombrelin::http
