// SPDX-License-Identifier: MIT
#include "ipc/desktop_channels.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/build_config.h"
#include "db/settings.h"
#include "discovery/device_info.h"
#include "discovery/local_address.h"
#include "os/desktop_entries.h"
#include "os/desktop_files.h"
#include "os/network_info.h"
#include "os/notifications.h"
#include "state/log.h"

namespace ombrelin::ipc {
namespace {

namespace fs = std::filesystem;

// Serves the channels through which the pages reach the surrounding desktop: its firewall, the
// shortcut and login entries, notifications, the network name and the language.
// add_desktop_channels ties the handlers to their channel names. Handlers that go through
// firewall_of, runner_of or starter_of use the DesktopCommandRunner in the shell's managed state
// when one is registered, else the system's programs. The channels that open settings panels reply
// success whether or not a program could be started.
constexpr std::string_view kFirewallRequested = "已成功提交防火墙允许规则申请";
constexpr std::string_view kDescription = "快速文件传输应用";

// An injected runner brings its own ufw.conf path along, so a test controls both the programs and
// the file; otherwise only the runner is set here.
os::FirewallSystem firewall_of(shell::Shell& shell) {
  if (const auto injected = shell.state<DesktopCommandRunner>()) {
    return {injected->run, injected->ufw_conf};
  }
  return {os::system_command_runner()};
}

os::CommandRunner runner_of(shell::Shell& shell) {
  return firewall_of(shell).run;
}

// Picks the injected `start`, then the injected `run`, then a detached start. In the last case a
// good result means only that the program was started: nobody waits for it, so the empty
// ProcessOutcome says nothing about how it ended.
os::CommandRunner starter_of(shell::Shell& shell) {
  if (const auto injected = shell.state<DesktopCommandRunner>()) {
    return injected->start ? injected->start : injected->run;
  }
  return [](const std::vector<std::string>& argv) -> Result<os::ProcessOutcome> {
    if (auto started = os::spawn_detached_program(argv); !started) return started.failure();
    return os::ProcessOutcome{};
  };
}

Result<Json> check_firewall_status(ChannelContext& context, Args&) {
  const os::FirewallSystem system = firewall_of(context.shell);
  const bool allowed =
      os::firewall_allows_port(system, os::detect_firewall(system), discovery::kServicePort);
  return Json{{"platform", "linux"}, {"hasRule", allowed}};
}

// The outcome is in "success"; the message text does not vary with it.
Result<Json> request_firewall_permission(ChannelContext& context, Args&) {
  const os::FirewallSystem system = firewall_of(context.shell);
  const bool asked =
      os::request_firewall_port(system, os::detect_firewall(system), discovery::kServicePort);
  return Json{{"success", asked}, {"message", kFirewallRequested}};
}

// Whichever firewall tool the desktop has; nothing when it has none.
Result<Json> open_firewall_settings(ChannelContext& context, Args&) {
  const os::CommandRunner start = starter_of(context.shell);
  // gufw is tried only when the first start fails. As the system's starter does not wait, a
  // firewall-config that starts and then quits by itself does not lead to gufw.
  if (!start({"firewall-config"})) (void)start({"gufw"});
  return success();
}

// On Linux this link leads to the running executable, so the path does not depend on the working
// directory or on how the program was called.
Result<fs::path> own_program() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return program;
}

// Shared by the desktop shortcut, which passes no arguments, and the login entry, which passes
// "--minimized". The program path is read anew on each call, so a rewritten entry names the
// executable running now.
Result<std::string> launch_entry_text(std::string arguments) {
  auto program = own_program();
  if (!program) return program.failure();
  return os::desktop_entry_text(os::LaunchEntry{
      .name = std::string(build::kProductName),
      .comment = std::string(build::kProductName) + " - " + std::string(kDescription),
      .icon = std::string(build::kAppIdentifier),
      .program = *program,
      .arguments = std::move(arguments)});
}

// Either of the two names counts as a shortcut. No desktop folder, or an error while looking, is
// answered with false and not with a failed command.
Result<Json> check_desktop_shortcut(ChannelContext&, Args&) {
  const auto desktop = os::desktop_dir();
  if (!desktop) return Json(false);
  for (const std::string_view name : kShortcutNames) {
    std::error_code error;
    if (fs::exists(*desktop / name, error)) return Json(true);
  }
  return Json(false);
}

// GNOME launches a desktop file from the desktop only once it is marked trusted; where the
// desktop keeps no such mark (no GIO metadata store) the mark fails and nothing else changes.
Result<Json> create_desktop_shortcut(ChannelContext& context, Args&) {
  const auto desktop = os::desktop_dir();
  auto text = launch_entry_text("");
  if (!desktop || !text) return Json(false);
  // The first of the names check_desktop_shortcut looks for, so that channel finds what is written
  // here.
  const fs::path entry = *desktop / kShortcutNames.front();
  if (!os::write_desktop_entry(entry, *text, true)) return Json(false);
  (void)runner_of(context.shell)({"gio", "set", entry.string(), "metadata::trusted", "true"});
  return Json(true);
}

// Makes the login entry file match `enabled`: written anew when on, removed when off.
Status apply_auto_start(bool enabled) {
  const auto folder = os::autostart_dir();
  if (!folder) return fail("no configuration folder");
  const fs::path entry = *folder / kAutostartName;
  if (!enabled) {
    std::error_code error;
    // Removing a file that is not there sets no error, so switching off twice succeeds.
    fs::remove(entry, error);
    if (error) return fail(error.message());
    return {};
  }
  auto text = launch_entry_text("--minimized");
  if (!text) return text.failure();
  return os::write_desktop_entry(entry, *text, false);
}

Result<Json> set_auto_start(ChannelContext& context, Args& args) {
  const Json wanted = arg_value(args, 0);
  // Only a JSON true switches it on; a missing argument, 1 or the text "true" all switch it off.
  const bool enabled = wanted.is_boolean() && wanted.get<bool>();
  (void)apply_auto_start(enabled);
  // The setting is stored whatever became of the entry file, and only a failed store fails the
  // command. get_auto_start answers from the file, not from this setting.
  const Status stored = context.state.db.with([&](db::Connection& db) {
    return db::upsert_setting(db, "set-auto-start", enabled ? "true" : "false");
  });
  if (!stored) return stored.failure();
  return success();
}

Result<Json> get_auto_start(ChannelContext&, Args&) {
  const auto folder = os::autostart_dir();
  std::error_code error;
  // The folder is tested first because it may be empty; an error while looking counts as off.
  return Json(folder && fs::exists(*folder / kAutostartName, error));
}

bool sound_wanted(AppState& state) {
  auto setting = state.db.with(
      [](db::Connection& db) { return db::get_setting(db, "set-notification-sound"); });
  // Sound is on unless the stored text is exactly "false". A failed read gives true, and so does a
  // setting never stored, since an empty optional is unequal to any text.
  return !setting || *setting != "false";
}

Result<Json> show_notification(ChannelContext& context, Args& args) {
  std::optional<std::int32_t> id;
  if (const auto given = json_i64(arg_value(args, 2))) {
    // Keeps the low 32 bits, so a large id still maps to the same number each time: 4294967297
    // becomes 1 and 4294967295 becomes -1.
    id = static_cast<std::int32_t>(static_cast<std::uint32_t>(*given));
  }
  os::show_desktop_notification(arg_text(args, 0), arg_text(args, 1), id);
  if (sound_wanted(context.state)) os::play_event_sound();
  return success();
}

// Only sends the event and leaves the sound to its listeners. Unlike show_notification it does not
// consult the sound setting.
Result<Json> play_notification_sound(ChannelContext& context, Args&) {
  (void)context.shell.emit("play-notification-sound", Json(nullptr));
  return success();
}

std::string current_desktops() {
  const char* named = std::getenv("XDG_CURRENT_DESKTOP");
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  return named != nullptr ? named : "";
}

Result<Json> open_notification_settings(ChannelContext& context, Args&) {
  const std::string desktops = current_desktops();
  const os::CommandRunner start = starter_of(context.shell);
  // The first program that starts ends the search. An unknown desktop gives an empty list and goes
  // straight to the log line.
  for (const auto& program : notification_settings_programs(desktops)) {
    if (start(program)) return success();
  }
  log_err("[Notifications] Cannot open the notification settings: no settings program known "
          "or found for the desktop \"" + desktops + "\"");
  return success();
}

Result<Json> get_wifi_info(ChannelContext&, Args&) {
  // One name serves as both "ssid" and "interfaceName"; without a Wi-Fi network both show
  // kNoWifiName.
  const std::string name = os::wifi_network_name().value_or(std::string(kNoWifiName));
  return Json{{"ssid", name},
              {"ip", discovery::local_lan_ip()},
              {"isPrivate", true},
              {"interfaceName", name}};
}

Result<Json> get_system_locale(ChannelContext&, Args&) {
  return Json(os::ui_language_for_locale(os::messages_locale()));
}

}  // namespace

// Walks the list from the left and stops at the first known desktop. "ubuntu:GNOME" passes over
// UBUNTU and gives gnome-control-center; "XFCE:KDE" gives xfce4-notifyd-config alone.
std::vector<std::vector<std::string>> notification_settings_programs(std::string_view desktops) {
  std::vector<std::vector<std::string>> programs;
  std::string_view rest = desktops;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string name(rest.substr(0, colon));
    // Without a colon, find gives npos and the name above took all that was left. The test is
    // needed because npos + 1 wraps to 0, which would hand back the same text and never end the
    // loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // The unsigned char matters: toupper is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    std::ranges::transform(name, name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name == "GNOME" || name == "UNITY" || name == "BUDGIE") {
      programs.push_back({"gnome-control-center", "notifications"});
    } else if (name == "KDE") {
      programs.push_back({"systemsettings", "kcm_notifications"});
      programs.push_back({"systemsettings5", "kcm_notifications"});
      programs.push_back({"kcmshell5", "kcm_notifications"});
    } else if (name == "XFCE") {
      programs.push_back({"xfce4-notifyd-config"});
    }
    if (!programs.empty()) break;
  }
  return programs;
}

void add_desktop_channels(ChannelTable& table) {
  table.add("check-firewall-status", check_firewall_status)
      .add("request-firewall-permission", request_firewall_permission)
      .add("open-firewall-settings", open_firewall_settings)
      .add("check-desktop-shortcut", check_desktop_shortcut)
      .add("create-desktop-shortcut", create_desktop_shortcut)
      .add("set-auto-start", set_auto_start)
      .add("get-auto-start", get_auto_start)
      .add("show-notification", show_notification)
      .add("play-notification-sound", play_notification_sound)
      .add("open-system-notifications-settings", open_notification_settings)
      .add("get-wifi-info", get_wifi_info)
      .add("get-system-locale", get_system_locale);
}

}  // namespace ombrelin::ipc
