// SPDX-License-Identifier: MIT
#include "ipc/clipboard_channels.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ipc/clipboard_watch.h"
#include "ipc/file_paths.h"
#include "os/file_descriptor.h"
#include "os/images.h"
#include "os/temp_files.h"

namespace ombrelin::ipc {
namespace {

namespace fs = std::filesystem;

// Serves the pages' requests to read the clipboard or to put text, files or images on it, working
// through the shell in the context. Texts and file paths are recorded in sets shared with the
// clipboard watcher before they are written, so that it does not report them as the user's copies.
// An image read from the clipboard becomes a temporary PNG file; one to be written is decoded from
// a file or a data URL first.
constexpr std::string_view kImagePrefix = "ombrelin-clipboard-";

Result<Json> get_clipboard_content(ChannelContext& context, Args&) {
  // A clipboard without readable text is answered as empty text, not as a failure.
  return Json(context.shell.clipboard_text().value_or(""));
}

Result<Json> set_clipboard_content(ChannelContext& context, Args& args) {
  const std::string text = arg_text(args, 0);
  // Recorded before the write, so that a watcher pass seeing the new text already finds it in the
  // set.
  OWN_CLIPBOARD_TEXTS.record(text);
  (void)context.shell.set_clipboard_text(text);
  return Json{{"success", true}};
}

// Only a regular file goes on the clipboard as a file: nothing there fails with the code the
// pages know, and a folder fails rather than leaving a file list that holds no file.
Result<Json> put_file_on_clipboard(shell::Shell& shell, const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return fail(error.message());
  // Links are followed: a link to a regular file is accepted, and a dangling one counts as not
  // found.
  const fs::file_status status = fs::status(absolute, error);
  if (!fs::exists(status)) return fail("FILE_NOT_FOUND");
  if (!fs::is_regular_file(status)) return fail("not a regular file: " + absolute.string());
  // Recorded as the clipboard lists it back, so that the watcher knows it as ours.
  OWN_CLIPBOARD_FILES.record(absolute.string());
  const Status put = shell.set_clipboard_files({absolute.string()});
  if (!put) return put.failure();
  return Json(nullptr);
}

std::string milliseconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The clipboard's image as a new PNG file in the private temporary folder.
Result<Json> clipboard_image_file(shell::Shell& shell) {
  const auto image = shell.clipboard_image();
  if (!image) return fail("no image");
  auto png = os::encode_png(*image);
  if (!png) return png.failure();
  auto file = os::write_private_temp_file(std::string(kImagePrefix) + milliseconds_now() + ".png",
                                          *png);
  if (!file) return file.failure();
  // Every read of a clipboard image adds a file, so they are pruned here; a path handed out
  // earlier may therefore stop existing.
  os::prune_private_temp_files(kImagePrefix, kKeptClipboardImages);
  return Json{{"success", true},
              {"filePaths", Json::array({file->string()})},
              {"imagePreview", png_data_url(*png)}};
}

// Listed files come before an image, which is tried only when no entry of the list is an existing
// regular file. Having neither, or failing to save the image, is answered with success false and
// an empty list, not as an error.
Result<Json> get_clipboard_files(ChannelContext& context, Args&) {
  const auto listed = context.shell.clipboard_files();
  const auto files = keep_existing_files(listed.value_or(std::vector<std::string>{}));
  if (!files.empty()) return Json{{"success", true}, {"filePaths", files}};
  auto image = clipboard_image_file(context.shell);
  if (!image) return Json{{"success", false}, {"filePaths", Json::array()}};
  return image;
}

Result<Json> copy_file_to_clipboard(ChannelContext& context, Args& args) {
  const fs::path path = expand_home(arg_text(args, 0));
  std::error_code error;
  if (path.empty() || !fs::exists(path, error)) return fail("FILE_NOT_FOUND");
  auto copied = put_file_on_clipboard(context.shell, path);
  if (!copied) return copied;
  // The helper answers null on success, while this channel answers true.
  return Json(true);
}

// The system's own description of a failure (permission, not found, ...).
Result<std::string> read_whole_file(const fs::path& path) {
  // O_NOCTTY keeps a path that names a terminal from making it the controlling terminal of the
  // process.
  os::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file) return fail(std::strerror(errno));
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::strerror(errno));
    // End of file is the one successful way out; a short read just leads to another round.
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<Json> write_image(shell::Shell& shell, const os::RgbaImage& image) {
  const Status written = shell.set_clipboard_image(image);
  if (!written) return fail("Clipboard write error: " + written.error());
  return Json(nullptr);
}

// An empty or missing path is answered with null and leaves the clipboard alone, the same answer
// as a successful copy. A file that does not decode as an image is put on the clipboard as a file
// instead.
Result<Json> copy_image_file(shell::Shell& shell, const fs::path& path) {
  std::error_code error;
  if (path.empty() || !fs::exists(path, error)) return Json(nullptr);
  auto bytes = read_whole_file(path);
  if (!bytes) return fail("File read error: " + bytes.error());
  auto image = os::decode_image(*bytes);
  if (!image) return put_file_on_clipboard(shell, path);
  return write_image(shell, *image);
}

// Chooses among three routes in order: the file itself when `asFile` is true and a path is given,
// then the data URL, then the image read from the path. With both a path and a data URL but no
// `asFile`, the data URL wins; `asFile` without a path falls through to the data URL.
Result<Json> image_preview_copy(ChannelContext& context, Args& args) {
  const Json given = arg_value(args, 0);
  const fs::path path = expand_home(json_text(given, "filePath").value_or(""));
  const std::string data_url = json_text(given, "dataUrl").value_or("");
  if (json_bool(given, "asFile") == true && !path.empty()) {
    return put_file_on_clipboard(context.shell, path);
  }
  if (data_url.empty()) return copy_image_file(context.shell, path);
  auto bytes = data_url_bytes(data_url);
  if (!bytes) return bytes.failure();
  auto image = os::decode_image(*bytes);
  // Here undecodable data is an error: a path given beside the data URL is not tried in its place.
  if (!image) return fail("Image load error: " + image.error());
  return write_image(context.shell, *image);
}

}  // namespace

void add_clipboard_channels(ChannelTable& table) {
  table.add("get-clipboard-content", get_clipboard_content)
      .add("set-clipboard-content", set_clipboard_content)
      .add("get-clipboard-files", get_clipboard_files)
      .add("copy-file-to-clipboard", copy_file_to_clipboard)
      .add("image-preview:copy-clipboard", image_preview_copy);
}

}  // namespace ombrelin::ipc
