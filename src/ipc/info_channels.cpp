// SPDX-License-Identifier: MIT
#include "ipc/info_channels.h"

#include "config/build_config.h"
#include "db/schema.h"
#include "db/settings.h"
#include "identity_auth/identity_keys.h"
#include "ipc/current_device.h"
#include "state/log.h"

namespace ombrelin::ipc {
namespace {

Result<Json> get_app_version(ChannelContext&, Args&) {
  return Json{{"buildDate", build::kBuildDate}, {"version", build::kAppVersion}};
}

Result<Json> get_current_device(ChannelContext& context, Args&) {
  return current_device_info(context.state);
}

// Through the shell's loop when it takes the request, else by starting the process again at once:
// a reset must never leave the program running on as the device it was.
void restart_after_reset(shell::Shell& shell) {
  const Status requested = shell.request_restart();
  if (requested) return;
  log_err("[App] cannot ask for a restart after the reset: " + requested.error());
  const auto process = shell.state<ProcessRestart>();
  if (!process) return;
  const Status restarted = process->restart();
  log_err("[App] cannot restart after the reset: " + restarted.error());
}

// Every table goes and comes back empty, with a new key pair; the connection is held from the
// first drop to the reply. The restart's start-up then makes a new device id, as its setting is
// gone. In-memory state stays as it is until the restart ends the process.
Result<Json> reset_all_data(ChannelContext& context, Args&) {
  return context.state.db.with([&](db::Connection& db) -> Result<Json> {
    if (auto dropped = db.execute_batch(drop_all_tables_sql()); !dropped) return dropped.failure();
    if (auto schema = db::init_schema(db); !schema) return schema.failure();
    db::note_setting_written(context.state, db, "");
    // A pair that cannot be stored is made again by the next start.
    if (auto pair = generate_identity_keypair()) {
      (void)save_identity_keypair(db, pair->public_key, pair->private_key);
    }
    restart_after_reset(context.shell);
    return Json{{"success", true}};
  });
}

// Channels whose features live in the pages or do not exist: a fixed, well-formed answer.
void add_placeholder_channels(ChannelTable& table) {
  const auto fixed = [](Json reply) {
    return [reply = std::move(reply)](ChannelContext&, Args&) -> Result<Json> { return reply; };
  };
  table.add("check-port-occupied", fixed(false));
  table.add("get-active-transfers", fixed(Json::array()));
  table.add("check-for-update", fixed(Json{{"hasUpdate", false}}));
  table.add("fetch-link-meta", fixed(Json{{"success", false}}));
  table.add("video:get-meta", fixed(nullptr));
  table.add("media:get-base", fixed(Json{{"base", ""}, {"token", ""}}));
}

}  // namespace

std::string drop_all_tables_sql() {
  std::string sql;
  for (const std::string_view table : db::kSchemaTables) {
    sql += "DROP TABLE IF EXISTS \"" + std::string(table) + "\";";
  }
  return sql;
}

void add_info_channels(ChannelTable& table) {
  table.add("get-app-version", get_app_version);
  table.add("get-current-device", get_current_device);
  table.add("reset-all-data", reset_all_data);
  add_placeholder_channels(table);
}

}  // namespace ombrelin::ipc
