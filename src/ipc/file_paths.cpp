// SPDX-License-Identifier: MIT
#include "ipc/file_paths.h"

#include "identity_auth/base64.h"
#include "os/folders.h"

namespace ombrelin::ipc {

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
  auto bytes = base64_decode(data_url.substr(comma + 1));
  if (!bytes) return fail("Base64 decode error: " + bytes.error());
  return std::string(as_text(*bytes));
}

std::string png_data_url(std::string_view png) {
  return "data:image/png;base64," + base64_encode(as_bytes(png));
}

}  // namespace ombrelin::ipc
