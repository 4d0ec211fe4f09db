// SPDX-License-Identifier: MIT
#include "ipc/discovery_channels.h"

#include "discovery/reconcile.h"

namespace ombrelin::ipc {
namespace {

// Runs on a worker of the blocking pool for the whole scan, whatever "set-auto-discovery" says.
Result<Json> start_lan_scan(ChannelContext& context, Args&) {
  shell::Shell& shell = context.shell;
  const discovery::EmitEvent emit = [&shell](std::string_view event, const Json& payload) {
    (void)shell.emit(event, payload);
  };
  auto found = discovery::announced_scan(context.state, emit, {});
  if (!found) return Json{{"error", found.error()}, {"success", false}};
  discovery::reconcile_bound_devices(context.state, "ManualScan", *found,
                                     discovery::network_identity_check(context.state), emit);
  return Json{{"data", *found}, {"success", true}};
}

}  // namespace

void add_discovery_channels(ChannelTable& table) {
  table.add("start-lan-scan", start_lan_scan);
}

}  // namespace ombrelin::ipc
