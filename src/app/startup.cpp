// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include "app/app_config.h"
#include "app/callbacks.h"
#include "app/command_line.h"
#include "app/shown_places.h"
#include "app/timing_option.h"
#include "app/updater.h"
#include "app/usage_report.h"
#include "config/build_config.h"
#include "db/connection.h"
#include "db/device_store.h"
#include "db/mime_types.h"
#include "db/schema.h"
#include "db/settings.h"
#include "file_transfer/transfer_registry.h"
#include "http_server/files/receive_progress.h"
#include "http_server/listener.h"
#include "identity_auth/identity_keys.h"
#include "identity_auth/random.h"
#include "ipc/clipboard_watch.h"
#include "ipc/commands.h"
#include "os/folders.h"
#include "os/power.h"
#include "os/process.h"
#include "os/single_instance.h"
#include "os/termination.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/headless/headless_shell.h"
#include "state/app_state.h"
#include "state/log.h"
#include "state/task.h"
#include "tray/tray_menu.h"
#include "tray/tray_state.h"
#include "web_assets/embedded_assets.h"

namespace ombrelin::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDeviceIdPrefix = "device-";
constexpr std::chrono::seconds kTrayWait{10};
constexpr std::chrono::milliseconds kTrayPoll{50};
constexpr std::chrono::milliseconds kTrayAfterShow{1000};

bool names_existing_path(const std::string& arg) {
  std::error_code error;
  return fs::exists(fs::path(arg), error) && !error;
}

// The files named on the command line wait for the web UI to report that it is ready.
void hold_command_line_files(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i].empty() && !args[i].starts_with('-') && names_existing_path(args[i])) {
      files.push_back(args[i]);
    }
  }
  if (files.empty()) return;
  (void)PENDING_EXTERNAL_FILES.with(
      [&](auto& pending) { pending.insert(pending.end(), files.begin(), files.end()); });
}

Result<db::Connection> open_database(const fs::path& path) {
  (void)os::create_private_dir(path.parent_path());
  auto db = db::open_private_database(path);
  if (!db) return fail("Failed to open database: " + db.error());
  (void)db->execute_batch("PRAGMA busy_timeout = " + std::to_string(db::kBusyTimeoutMs));
  (void)db->execute_batch("PRAGMA journal_mode = WAL");
  if (auto schema = db::init_schema(*db); !schema) {
    return fail("Failed to initialize database: " + schema.error());
  }
  return db;
}

// A stored pair stays as it is. Only when none is stored is a new one made: a pair that cannot be
// read stops start-up, as replacing it would silently break every pairing.
Status ensure_identity_keypair(db::Connection& db) {
  auto stored = db::load_identity_keypair(db);
  if (!stored) return fail("Failed to read identity key pair: " + stored.error());
  if (*stored) return {};
  auto created = generate_identity_keypair();
  if (created) (void)save_identity_keypair(db, created->public_key, created->private_key);
  return {};
}

// A stored id that cannot be read stops start-up rather than giving the device a new identity.
Result<std::string> settle_device_id(db::Connection& db) {
  auto stored = db::get_setting(db, "deviceId");
  if (!stored) return fail("Failed to persist device ID: " + stored.error());
  if (*stored && (*stored)->starts_with(kDeviceIdPrefix)) return **stored;
  std::string created = std::string(kDeviceIdPrefix) + uuid_v4();
  if (auto saved = db::upsert_setting(db, "deviceId", created); !saved) {
    return fail("Failed to persist device ID: " + saved.error());
  }
  return created;
}

std::optional<std::string> stored_device_name(db::Connection& db) {
  auto stored = db::get_setting(db, "deviceName");
  return stored ? *stored : std::nullopt;
}

std::vector<Json> stored_bound_devices(db::Connection& db) {
  auto listed = db::list_devices(db);
  if (!listed) return {};
  return listed->get<std::vector<Json>>();
}

// The tray's title comes from the stored name as the registered state holds it. The state is
// there from the start, so the pages' updates before the icon exists are not lost.
tray::TrayState first_tray_state(shell::Shell& shell) {
  std::optional<std::string> stored_name;
  if (const auto state = shell.state<AppState>()) {
    (void)state->db.with([&](db::Connection& db) { stored_name = stored_device_name(db); });
  }
  return tray::TrayState{tray::tray_title(stored_name), {}};
}

// Without its icon the program goes on without one.
void create_tray_icon(shell::Shell& shell, const tray::TrayState& state) {
  if (auto created = shell.set_tray_menu(tray::build_tray_menu(state, tray::tray_language(shell)));
      !created) {
    log_err("[Tray] " + created.error());
  }
}

// A thread of its own waits until the main window is visible (kTrayWait at most) and a moment
// more for the page's first paint, then has the icon made. The state's lock is never held while
// the main thread is asked for something, as the pages' tray updates hold it and wait on it too.
void create_tray_icon_once_main_shows(shell::Shell& shell) {
  const auto make = [&shell] {
    const auto tray_state = shell.state<tray::SharedTrayState>();
    if (!tray_state) return;
    std::optional<tray::TrayState> now;
    (void)tray_state->with([&](tray::TrayState& state) { now = state; });
    if (now) create_tray_icon(shell, *now);
    tray::refresh_tray(shell);  // an update that came while the icon was made
  };
  const auto started = spawn_detached("[Tray]", [&shell, make] {
    const auto until = std::chrono::steady_clock::now() + kTrayWait;
    while (std::chrono::steady_clock::now() < until) {
      const auto visible = shell.is_window_visible(shell::kMainWindow);
      if (visible && *visible) break;
      std::this_thread::sleep_for(kTrayPoll);
    }
    std::this_thread::sleep_for(kTrayAfterShow);
    make();
  });
  if (!started) log_err("[Tray] " + started.error());
}

shell::ShellHandlers shell_handlers(LaunchOptions launch) {
  return shell::ShellHandlers{
      .setup = [launch =
                    std::move(launch)](shell::Shell& shell) { return setup_app(shell, launch); },
      .command = ipc::handle_command,
      .menu_event = on_menu_event,
      .window_event = on_window_event,
      .exit_requested = on_run_event,
      .tray_menu_event = tray::on_tray_menu_event,
      .tray_left_click = tray::on_tray_left_click,
  };
}

// A page file of `folder`, for paths that stay inside it.
std::optional<shell::PageAsset> folder_asset(const fs::path& folder, std::string_view path) {
  const fs::path relative = fs::path(std::string(path)).relative_path().lexically_normal();
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::error_code error;
  const auto size = fs::file_size(folder / relative, error);
  std::ifstream file(folder / relative, std::ios::binary);
  if (error || !file) return std::nullopt;
  std::string bytes(size, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return shell::PageAsset{std::string(web_assets::mime_type_for_path(path)), std::move(bytes)};
}

// The built pages linked into the program; OMBRELIN_PAGES_DIR names a folder of pages to show in
// their place (front-end work, and the desktop tests' fixture pages).
shell::PageAssetSource page_assets() {
  if (const char* folder = std::getenv("OMBRELIN_PAGES_DIR");
      folder != nullptr && *folder != '\0') {
    return [root = fs::path(folder)](std::string_view path) { return folder_asset(root, path); };
  }
  return [](std::string_view path) -> std::optional<shell::PageAsset> {
    auto asset = web_assets::embedded_asset(path);
    if (!asset) return std::nullopt;
    return shell::PageAsset{std::move(asset->mime), std::move(asset->bytes)};
  };
}

// The embedded pages and their shell facilities, for a browser on this machine.
shell::PageServerConfig page_server_config(const AppConfig& config, const fs::path& data_dir,
                                           std::shared_ptr<shell::ShownFiles> shown_files,
                                           std::shared_ptr<shell::UpdateService> updates) {
  shell::PageServerConfig server;
  server.updates = std::move(updates);
  server.shown_files = std::move(shown_files);
  server.url_file = data_dir / "page-server.url";
  server.page_commands.insert(config.page_commands.begin(), config.page_commands.end());
  server.assets = page_assets();
  server.file_mime = [](std::string_view extension) {
    return std::string(db::mime_type_for_extension(extension).value_or(""));
  };
  return server;
}

bool wants_headless(const std::vector<std::string>& args) {
  return std::ranges::find(args, "--headless") != args.end();
}

std::string working_directory() {
  std::error_code error;
  const fs::path cwd = fs::current_path(error);
  return error ? std::string() : cwd.string();
}

}  // namespace

Status start_service_threads(shell::Shell& shell, AppState& state,
                             std::chrono::milliseconds prompt_wait,
                             std::chrono::milliseconds f2f_grant_lifetime,
                             const DiscoveryTimings& discovery_timings) {
  // The peer service keeps its context for the life of the process, as managed state.
  // The device information reads the stealth switch from memory from now on.
  (void)state.db.with([&](db::Connection& db) { db::note_setting_written(state, db, ""); });
  auto service = std::make_shared<http::ServiceContext>(state);
  service->shell = &shell;
  service->prompt_wait = prompt_wait;
  service->f2f_grant_lifetime = f2f_grant_lifetime;
  service->chunk_hooks = {
      .is_cancelled = [](std::string_view id) { return file_transfer::is_transfer_cancelled(id); },
      .progress =
          [shell = &shell](const http::ChunkUploadHead& head, std::size_t new_bytes) {
            http::update_receive_progress(shell, head.transfer_id, head.file_name, head.file_size,
                                          head.source_device_id, new_bytes);
          },
  };
  shell.manage(service);
  if (auto started =
          spawn_detached("[qelvo/http]", [service] { (void)http::run_http_listener(*service); });
      !started) {
    return started;
  }
  // Without its watcher the program runs on, only without clipboard reports.
  if (auto watching = ipc::start_clipboard_watch(shell, state); !watching) {
    log_err("[Clipboard] the watcher could not start: " + watching.error());
  }
  // The service keeps its own addresses for a while; a change the system reports drops them.
  return start_discovery_threads(
      shell, state, discovery_timings,
      [service] {
        if (service->addresses.forget) service->addresses.forget();
      },
      service->addresses);
}

std::shared_ptr<ipc::ProcessRestart> process_restart(std::vector<std::string> args) {
  return std::make_shared<ipc::ProcessRestart>(
      ipc::ProcessRestart{[args = std::move(args)] { return os::restart_program(args); }});
}

std::chrono::milliseconds prompt_wait_option(const std::vector<std::string>& args) {
  return millis_option(args, "--prompt-wait-ms=").value_or(kPromptWait);
}

std::chrono::milliseconds f2f_grant_option(const std::vector<std::string>& args) {
  return millis_option(args, "--f2f-grant-ms=").value_or(kF2fGrantLifetime);
}

fs::path database_path() {
  return os::app_data_dir() / "ombrelin.db";
}

Status setup_app(shell::Shell& shell, const LaunchOptions& launch) {
  hold_command_line_files(launch.args);
  auto db = open_database(launch.database_path);
  if (!db) return db.failure();
  if (auto keys = ensure_identity_keypair(*db); !keys) return keys;
  const bool allow_insecure_data = db::allow_insecure_data_at_start(*db);
  auto device_id = settle_device_id(*db);
  if (!device_id) return device_id.failure();
  std::string device_name = tray::resolve_device_name(stored_device_name(*db).value_or(""));
  if (db::prevent_sleep_at_start(*db)) os::set_prevent_sleep(true);
  std::vector<Json> bound_devices = stored_bound_devices(*db);

  shell.manage(std::make_shared<AppState>(std::move(*device_id), std::move(*db),
                                          std::move(device_name), std::move(bound_devices),
                                          allow_insecure_data));

  if (auto report = start_usage_report(launch.database_path, launch.statistics_base); !report) {
    return fail("failed to spawn thread: " + report.error());
  }

  if (launch.start_services) {
    if (auto started = launch.start_services(shell, shell.require_state<AppState>()); !started) {
      return fail("failed to spawn thread: " + started.error());
    }
  }

  tray::TrayState first_tray = first_tray_state(shell);
  if (!launch.tray_after_main_shows) create_tray_icon(shell, first_tray);
  shell.manage(std::make_shared<tray::SharedTrayState>(std::move(first_tray)));
  if (launch.tray_after_main_shows) create_tray_icon_once_main_shows(shell);
  shell.manage(process_restart(launch.args));
#if !defined(__linux__)
  // Elsewhere the page draws its own title bar and window buttons; on Linux the window manager's
  // frame gives "main" its title bar, moving, minimising and closing.
  (void)shell.set_decorations(shell::kMainWindow, false);
#endif
  return {};
}

void run(std::vector<std::string> args) {
  // "--help", "--version" and options that are not ours end here, before anything is opened.
  if (const auto answered = answer_command_line(args, build::kAppVersion)) {
    os::end_process(*answered);
  }
  if (auto signals = os::end_on_termination_signals(); !signals) {
    log_err("failed to set up signal handling: " + signals.error());
    os::end_process(1);
  }
  const fs::path db_path = database_path();
  const fs::path data_dir = db_path.parent_path();

  auto guard = os::SingleInstance::claim(data_dir, {args, working_directory()});
  if (!guard) {
    log_err("[App] " + guard.error());
    os::end_process(1);
  }
  if (!*guard) os::end_process(0);

  const AppConfig config = generated_context();
  const auto prompt_wait = prompt_wait_option(args);
  const auto f2f_grant_lifetime = f2f_grant_option(args);
  const auto discovery_timings = discovery_timings_option(args);
  auto start_services = [prompt_wait, f2f_grant_lifetime, discovery_timings](
                            shell::Shell& app_shell, AppState& state) {
    return start_service_threads(app_shell, state, prompt_wait, f2f_grant_lifetime,
                                 discovery_timings);
  };
  const LaunchOptions options{args, db_path, statistics_base_address(), std::move(start_services)};
  // Started minimized, the tray icon is all the user sees: it comes at once.
  LaunchOptions desktop_options = options;
  desktop_options.tray_after_main_shows = std::ranges::find(args, "--minimized") == args.end();
  auto shown_files = std::make_shared<shell::ShownFiles>();
  auto updates = std::make_shared<Updater>(config.updater, config.version, fetch_with_curl,
                                           install_debian_package);
  std::unique_ptr<shell::Shell> shell;
  if (!wants_headless(args) && shell::display_present()) {
    auto desktop = shell::make_gtk_shell(
        shell::GtkShellConfig{
            .windows = config.windows,
            .data_dir = data_dir,
            .assets = page_assets(),
            .bridge_socket = data_dir / "bridge.sock",
            .restart_args = args,
            .page_commands = {config.page_commands.begin(), config.page_commands.end()},
            .app_id = std::string(config.identifier),
            .shown_files = shown_files,
            .updates = updates},
        shell_handlers(desktop_options));
    if (desktop) {
      shell = std::move(*desktop);
    } else {
      log_err("[Shell] " + desktop.error() + "; starting without windows");
    }
  }
  if (!shell) {
    shell = std::make_unique<shell::HeadlessShell>(
        shell::HeadlessShellConfig{
            .windows = config.windows,
            .bridge_socket = data_dir / "bridge.sock",
            .restart_args = args,
            .page_server = page_server_config(config, data_dir, shown_files, updates)},
        shell_handlers(options));
  }
  shell::Shell& shell_ref = *shell;
  connect_shown_files(*shown_files, shell_ref, data_dir);
  const Status serving = (*guard)->serve([&shell_ref](os::LaunchDetails launch) {
    (void)shell_ref.dispatch([&shell_ref, launch = std::move(launch)] {
      on_second_instance(shell_ref, launch.args, launch.cwd);
    });
  });
  if (!serving) log_err("[App] later launches cannot be handed over: " + serving.error());
  const int code = shell->run();
  os::end_process(code);
}

}  // namespace ombrelin::app
