// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "discovery/local_address.h"
#include "http_server/files/chunk_upload_hooks.h"
#include "http_server/files/incoming_transfers.h"
#include "http_server/prompt_gate.h"
#include "http_server/share/share_limits.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "state/clock.h"

namespace ombrelin::http {

struct Route;

// What the peer service and its routes need from the rest of the program. It must outlive the
// listener (start-up keeps it for the life of the process).
struct ServiceContext {
  explicit ServiceContext(AppState& app_state,
                          discovery::AddressFacts address_facts =
                              discovery::cached_address_facts(discovery::system_address_facts()))
      : state(app_state), addresses(std::move(address_facts)) {}

  AppState& state;
  // The own-address facts, kept for a while rather than asked per request; tests hand in a fixed
  // interface list and route.
  discovery::AddressFacts addresses;
  // The cancel test and receive progress of chunk uploads; without them a chunk body is read
  // without either.
  ChunkUploadHooks chunk_hooks;
  // The stagings of incoming files this service is working on.
  std::shared_ptr<IncomingTransfers> incoming = std::make_shared<IncomingTransfers>();
  // The table requests are routed through; empty means the service's own (route_table()).
  std::span<const Route> routes;
  // Where the pairing route asks the local user and the share routes show the main window and
  // emit their events; none in tests that do not look at them (pairing requests then go
  // unanswered).
  shell::Shell* shell = nullptr;
  // How long the local user has to answer a peer's request.
  std::chrono::milliseconds prompt_wait{60000};
  PromptGate pairing_prompts{4};
  // Milliseconds since the Unix epoch, for the share routes' expiries and limits.
  std::function<std::int64_t()> now = [] { return now_millis(); };
  std::shared_ptr<ShareLimits> share_limits = std::make_shared<ShareLimits>();
  PromptGate f2f_prompts{4};
  // How long a face-to-face grant lasts once the user has agreed.
  std::chrono::milliseconds f2f_grant_lifetime{600000};
};

}  // namespace ombrelin::http
