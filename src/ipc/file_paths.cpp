// SPDX-License-Identifier: MIT
#include "ipc/file_paths.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "identity_auth/base64.h"
#include "os/folders.h"
#include "os/images.h"
#include "os/temp_files.h"

namespace ombrelin::ipc {

// Turns what a page names, be it a path, an object or a data URL, into paths and bytes, and
// prepares the picture shown during a drag. Here only a leading "~/" is expanded: "~" alone stays
// as it is, and so does any path when the home folder is unknown. drag_preview takes its bytes
// from data_url_bytes or a thumbnail and writes them under one fixed name.
std::filesystem::path expand_home(const std::string& path) {
  if (path.starts_with("~/")) {
    if (const auto home = os::home_dir()) return *home / path.substr(2);
  }
  return path;
}

std::string file_path_argument(const Json& argument) {
  if (argument.is_string()) return argument.get<std::string>();
  if (argument.is_object()) return json_text(argument, "filePath").value_or("");
  return {};
}

Result<std::string> data_url_bytes(std::string_view data_url) {
  const auto comma = data_url.find(',');
  if (comma == std::string_view::npos) return fail("Invalid data URL");
  // A comma at the very end is still in range for substr and gives an empty text to decode.
  auto bytes = base64_decode(data_url.substr(comma + 1));
  if (!bytes) return fail("Base64 decode error: " + bytes.error());
  return std::string(as_text(*bytes));
}

std::string png_data_url(std::string_view png) {
  return "data:image/png;base64," + base64_encode(as_bytes(png));
}

namespace {

constexpr std::string_view kDragPreviewName = "ombrelin_drag_win_preview.png";
constexpr int kDragPreviewBox = 120;

}  // namespace

bool previews_when_dragged(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  // ".png" has its only dot at 0 and counts as having no extension, while "a.b.PNG" yields "png"
  // below.
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 6> kImages = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};
  return std::ranges::find(kImages, extension) != kImages.end();
}

std::optional<std::filesystem::path> drag_preview(const std::filesystem::path& file,
                                                  std::string_view icon) {
  // Starts as a failure, so that a file matching neither branch ends in nullopt below.
  Result<std::string> image = fail("no preview");
  if (icon.starts_with("data:image/")) {
    image = data_url_bytes(icon);
  } else if (previews_when_dragged(file)) {
    image = os::thumbnail_png(file, kDragPreviewBox);
  }
  if (!image || image->empty()) return std::nullopt;
  auto written = os::write_private_temp_file(kDragPreviewName, *image);
  if (!written) return std::nullopt;
  return *written;
}

}  // namespace ombrelin::ipc
