// SPDX-License-Identifier: MIT
#include "ipc/file_channels.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "db/file_store.h"
#include "db/settings.h"
#include "ipc/external_address.h"
#include "ipc/file_paths.h"
#include "os/desktop_files.h"
#include "os/temp_files.h"
#include "shell/shown_files.h"

namespace ombrelin::ipc {
namespace {

namespace fs = std::filesystem;

Result<Json> success_or_failure(const Status& status) {
  if (!status) return status.failure();
  return success();
}

bool regular_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

Result<Json> open_path(ChannelContext&, Args& args) {
  const fs::path path = expand_home(arg_text(args, 0));
  std::error_code error;
  if (path.empty() || !fs::exists(path, error)) return fail("FILE_NOT_FOUND");
  // A file is shown in its folder, never run; a folder opens.
  if (regular_file_at(path)) return success_or_failure(os::reveal_in_folder(path));
  return success_or_failure(os::open_with_default(path));
}

Result<Json> show_item_in_folder(ChannelContext& context, Args& args) {
  std::string target = file_path_argument(arg_value(args, 0));
  if (target.starts_with("file://")) target.erase(0, 7);
  if (target.starts_with("http://") || target.starts_with("https://")) {
    return success_or_failure(open_external_address(context.shell, target));
  }
  return success_or_failure(os::reveal_in_folder(expand_home(target)));
}

Result<Json> start_drag_check(ChannelContext&, Args& args) {
  const std::string path = json_text(arg_value(args, 0), "filePath").value_or("");
  if (!path.empty()) {
    std::error_code error;
    (void)fs::status(expand_home(path), error);
  }
  return Json(true);
}

Result<Json> file_exists(ChannelContext&, Args& args) {
  const std::string path = arg_text(args, 0);
  std::error_code error;
  return Json(!path.empty() && fs::exists(path, error));
}

// Where the entry itself lies: its folders resolved, its last part not, so that a link stands
// where it is and not where it points.
std::optional<fs::path> entry_location(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error || !absolute.has_filename()) return std::nullopt;
  const fs::path folder = fs::canonical(absolute.parent_path(), error);
  if (error) return std::nullopt;
  return folder / absolute.filename();
}

// Where the program may delete: its storage folder (received files) and its own temporary files.
// The entry itself must lie there: a link elsewhere is refused whatever it points to, and a link
// inside is deleted as the link.
Result<bool> deletable_here(AppState& state, const fs::path& path) {
  const auto location = entry_location(path);
  if (!location) return false;
  std::error_code error;
  if (const auto temp = os::private_temp_dir()) {
    const fs::path real_temp = fs::weakly_canonical(*temp, error);
    if (!error && location->parent_path() == real_temp) return true;
  }
  auto storage = state.db.with([](db::Connection& db) { return db::storage_dir(db); });
  if (!storage) return storage.failure();
  const fs::path real_storage = fs::weakly_canonical(*storage, error);
  if (error) return false;
  return *location != real_storage && shell::lies_within(*location, real_storage);
}

// Outside those folders, a file that one of the user's own chat messages or transfers names: a
// file sent from elsewhere, or one received before the storage folder moved. Only the recorded
// text itself counts, absolute and without "." or ".." parts or doubled separators, so that no
// other spelling of a path reaches a file the records do not name; a link is deleted as the link.
// A folder on the way may have become a link since the record was written, so where the entry
// really lies must be named by a record too.
Result<bool> named_by_a_record(AppState& state, const fs::path& path) {
  if (!path.is_absolute() || path.lexically_normal().native() != path.native()) return false;
  const auto location = entry_location(path);
  if (!location) return false;
  return state.db.with([&](db::Connection& db) -> Result<bool> {
    auto named = db::path_of_message_or_transfer(db, path.native());
    if (!named || !*named || *location == path) return named;
    return db::path_of_message_or_transfer(db, location->native());
  });
}

Result<bool> may_delete(AppState& state, const fs::path& path) {
  auto here = deletable_here(state, path);
  if (!here || *here) return here;
  return named_by_a_record(state, path);
}

// A file or a link is deleted; a missing path leaves nothing to do. Anything else (a folder, a
// path that ends in a separator) is not a file, and saying it was deleted would be a lie.
enum class Entry { missing, file, other, unreadable };

Entry entry_kind(const fs::path& path) {
  if (!path.has_filename()) return Entry::other;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return Entry::missing;
  if (error) return Entry::unreadable;
  if (fs::is_regular_file(status) || fs::is_symlink(status)) return Entry::file;
  return Entry::other;
}

Result<Json> delete_file(ChannelContext& context, Args& args) {
  const fs::path path = expand_home(arg_text(args, 0));
  if (path.empty()) return success();
  switch (entry_kind(path)) {
    case Entry::missing:
      return success();
    case Entry::other:
      return fail(std::string(kDeleteNotAFile));
    case Entry::unreadable:
      return fail(std::string(kDeleteNotAllowed));
    case Entry::file:
      break;
  }
  const bool forced = json_bool(arg_value(args, 1), "forcePermanent") == true;
  auto permanent_setting = context.state.db.with([](db::Connection& db) {
    auto value = db::get_setting(db, "set-delete-permanently");
    return value && *value == "true";
  });
  if (!permanent_setting) return permanent_setting.failure();
  auto allowed = may_delete(context.state, path);
  if (!allowed) return allowed.failure();
  if (!*allowed) return fail(std::string(kDeleteNotAllowed));
  if (forced || *permanent_setting) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return fail(error.message());
    return success();
  }
  return success_or_failure(os::move_to_trash(path));
}

std::int64_t milliseconds_since_epoch(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

Result<Json> get_file_stat(ChannelContext&, Args& args) {
  const fs::path path = expand_home(arg_text(args, 0));
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (path.empty() || error || !fs::exists(status)) return Json(nullptr);
  const bool is_file = fs::is_regular_file(status);
  const std::uintmax_t size = is_file ? fs::file_size(path, error) : 0;
  const auto modified = fs::last_write_time(path, error);
  return Json{{"size", error ? 0 : size},
              {"mtime", error ? 0 : milliseconds_since_epoch(modified)},
              {"isFile", is_file},
              {"isDirectory", fs::is_directory(status)}};
}

Result<Json> ensure_directory(ChannelContext&, Args& args) {
  const fs::path path = expand_home(arg_text(args, 0));
  if (path.empty())
    return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return fail(error.message());
  return success();
}

// What a walk found: the paths it answers, and how many regular files it left out beyond its
// limits (counted, not kept, up to a bound of its own).
struct Listing {
  Json files = Json::array();
  std::uint64_t left_out = 0;
};

// Depth first, hidden names skipped; a link to a folder is not followed (it could lead back into
// the walk), a link to a file counts as that file. Beyond kMaxListedFiles paths or
// kMaxListingDepth folders the walk only counts what it leaves out, down to kMaxCountingDepth.
void collect_files(const fs::path& folder, int depth, Listing& listing) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (const fs::directory_entry& entry : entries) {
    if (listing.left_out >= kMaxCountedLeftOut) return;
    if (entry.path().filename().string().starts_with(".")) continue;
    const bool link = entry.is_symlink(error);
    if (!link && entry.is_directory(error)) {
      if (depth < kMaxCountingDepth) collect_files(entry.path(), depth + 1, listing);
    } else if (entry.is_regular_file(error)) {
      if (depth > kMaxListingDepth || listing.files.size() >= kMaxListedFiles) {
        ++listing.left_out;
      } else {
        listing.files.push_back(entry.path().string());
      }
    }
  }
}

// The paths as an array; a walk that was cut answers {"files", "truncated": true, "leftOut"}, so
// that the page can tell the user what is not sent.
Result<Json> list_directory_files(ChannelContext&, Args& args) {
  Listing listing;
  const fs::path folder = expand_home(arg_text(args, 0));
  if (!folder.empty()) collect_files(folder, 0, listing);
  if (listing.left_out == 0) return std::move(listing.files);
  return Json{{"files", std::move(listing.files)},
              {"truncated", true},
              {"leftOut", listing.left_out}};
}

// The save dialog suggests "fileName" when it is a text (an empty one suggests nothing), else
// "image.png".
std::string suggested_save_name(const Json& given) {
  return json_text(given, "fileName").value_or("image.png");
}

Status write_whole_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) return fail("File write error: " + std::generic_category().message(errno));
  return {};
}

// The page's rendering of the image when it sent one, else a copy of the file it names; nothing
// is written when the user cancels the dialog or the named file does not exist.
Result<Json> image_preview_save_as(ChannelContext& context, Args& args) {
  const Json given = arg_value(args, 0);
  const auto chosen = context.shell.choose_save_path(context.window, suggested_save_name(given));
  if (!chosen) return Json(nullptr);
  const fs::path target = *chosen;
  const std::string data_url = json_text(given, "dataUrl").value_or("");
  if (!data_url.empty()) {
    auto bytes = data_url_bytes(data_url);
    if (!bytes) return bytes.failure();
    if (auto written = write_whole_file(target, *bytes); !written) return written.failure();
    return Json(nullptr);
  }
  const fs::path source = expand_home(json_text(given, "filePath").value_or(""));
  std::error_code error;
  if (source.empty() || !fs::exists(source, error)) return Json(nullptr);
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error) return fail("File copy error: " + error.message());
  return Json(nullptr);
}

}  // namespace

void add_file_channels(ChannelTable& table) {
  table.add("open-path", open_path)
      .add("start-drag", start_drag_check)
      .add("file:exists", file_exists)
      .add("delete-file", delete_file)
      .add("get-file-stat", get_file_stat)
      .add("ensure-directory", ensure_directory)
      .add("list-directory-files", list_directory_files)
      .add("show-item-in-folder", show_item_in_folder)
      .add("image-preview:open-in-finder", show_item_in_folder)
      .add("image-preview:save-as", image_preview_save_as);
}

}  // namespace ombrelin::ipc
