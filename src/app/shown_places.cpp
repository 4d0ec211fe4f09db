// SPDX-License-Identifier: MIT
#include "app/shown_places.h"

#include <system_error>

#include "db/file_store.h"
#include "db/settings.h"
#include "state/app_state.h"

namespace ombrelin::app {
namespace fs = std::filesystem;
namespace {

// Decides which files of this machine the pages may be shown, through two callbacks handed to
// ShownFiles: one lists folders, the other judges a single path. Both look up the state at each
// call, so they can be connected before setup has registered it.
constexpr std::string_view kTempPrefix = "ombrelin";

fs::path system_temp_dir() {
  std::error_code error;
  fs::path dir = fs::temp_directory_path(error);
  if (error) return {};
  fs::path real = fs::canonical(dir, error);
  return error ? dir : real;
}

}  // namespace

bool is_program_temp_file(const fs::path& path, const fs::path& temp_dir) {
  if (temp_dir.empty() || !shell::lies_within(path, temp_dir)) return false;
  // Only the first part counts: below /tmp, /tmp/ombrelin-1/a.png matches, but
  // /tmp/other/ombrelin.png does not.
  const fs::path below = path.lexically_normal().lexically_relative(temp_dir.lexically_normal());
  return !below.empty() && below.begin()->string().starts_with(kTempPrefix);
}

void connect_shown_files(shell::ShownFiles& files, shell::Shell& shell, fs::path data_dir) {
  files.set_sources(
      [&shell, data_dir = std::move(data_dir)] {
        shell::ShownFiles::Places places{.shown = {}, .never = {data_dir}};
        if (const auto state = shell.state<AppState>()) {
          (void)state->db.with([&](db::Connection& db) {
            if (auto storage = db::storage_dir(db)) places.shown.push_back(*storage);
          });
        }
        return places;
      },
      [&shell, temp_dir = system_temp_dir()](const fs::path& path) {
        if (is_program_temp_file(path, temp_dir)) return true;
        const auto state = shell.state<AppState>();
        bool recorded = false;
        if (state) {
          (void)state->db.with([&](db::Connection& db) {
            // A failed lookup counts as not recorded, so a database error never makes a file
            // visible.
            recorded = db::file_recorded(db, path.string()).value_or(false);
          });
        }
        return recorded;
      });
}

}  // namespace ombrelin::app
