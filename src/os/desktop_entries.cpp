// SPDX-License-Identifier: MIT
#include "os/desktop_entries.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "os/folders.h"

namespace ombrelin::os {
namespace fs = std::filesystem;
namespace {

// A variable set to the empty text counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An Exec argument in double quotes: the characters the entry format reserves inside quotes get
// a backslash, then the value's own escaping doubles every backslash; "%" becomes "%%".
std::string quoted_exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    // Each reserved character gets two backslashes in front: $ is written as \\$, which the
    // value's unescaping turns into \$ and the Exec unquoting into $. A backslash itself ends up
    // as four, and 50% as 50%%.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '\\') {
      quoted += "\\\\";
    } else {
      quoted += c;
      if (c == '%') quoted += '%';
    }
  }
  return quoted + "\"";
}

// A line value: no line ends may reach the file.
std::string one_line(std::string text) {
  // A line end inside a name or comment would otherwise start a new line of the entry, which could
  // be read as another key.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::optional<fs::path> config_home() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and the home folder is used
  // instead.
  if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" in user-dirs.dirs.
std::optional<fs::path> desktop_from_user_dirs(const fs::path& home) {
  const auto config = config_home();
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
  while (std::getline(file, line)) {
    // The prefix test comes first, so back() is not called on an empty line.
    if (!line.starts_with(kKey) || line.back() != '"') continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    // For "$HOME/Desktop" the 6 characters of "$HOME/" are cut and "Desktop" is joined to the home
    // folder. A value that is neither of this form nor absolute is passed over, and the search
    // goes on to later lines.
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with("/")) return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

// Unlike the program path, the arguments are written without quoting, so "--minimized --quiet"
// stays two arguments; whoever fills them in must do any escaping.
std::string desktop_entry_text(const LaunchEntry& entry) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << one_line(entry.name) << "\n"
       << "Comment=" << one_line(entry.comment) << "\n"
       << "Exec=" << quoted_exec_argument(entry.program.string())
       << (entry.arguments.empty() ? "" : " " + one_line(entry.arguments)) << "\n"
       << "Icon=" << one_line(entry.icon) << "\n"
       << "Terminal=false\n"
       << "Categories=Network;FileTransfer;\n";
  return text.str();
}

std::optional<fs::path> desktop_dir() {
  if (auto xdg = env_text("XDG_DESKTOP_DIR"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  const auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto listed = desktop_from_user_dirs(*home)) return listed;
  return *home / "Desktop";
}

std::optional<fs::path> autostart_dir() {
  if (auto config = config_home()) return *config / "autostart";
  return std::nullopt;
}

Status write_desktop_entry(const fs::path& file, std::string_view text, bool executable) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return fail(error.message());
  // The partial file lies beside the target so that the rename stays on one file system and
  // replaces an older entry in a single step.
  const fs::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The flush brings out write errors, such as a full disk, before the rename could put a
    // cut-off entry in place. The stream closes with the block.
    if (!out.flush()) return fail("cannot write " + partial.string());
  }
  const mode_t mode = executable ? 0755 : 0644;
  // The mode is set before the rename, so the entry never appears under its final name without it;
  // chmod also makes it independent of the umask.
  if (::chmod(partial.c_str(), mode) != 0) return fail("cannot set the mode of " + partial.string());
  fs::rename(partial, file, error);
  if (error) return fail(error.message());
  return {};
}

}  // namespace ombrelin::os
