// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ipc/dispatch.h"
#include "state/json.h"
#include "state/result.h"

namespace ombrelin::ipc {

// A path text with a leading "~/" turned into the home folder; any other text unchanged.
std::filesystem::path expand_home(const std::string& path);

// The "filePath" text of an object argument, the argument itself when it is a text, else "".
std::string file_path_argument(const Json& argument);

// The bytes of a data URL: the Base64 text after its first ",", whatever comes before it.
// Fails with "Invalid data URL" or "Base64 decode error: " and the decoder's text.
Result<std::string> data_url_bytes(std::string_view data_url);

// "data:image/png;base64," and the Base64 of `png`.
std::string png_data_url(std::string_view png);

}  // namespace ombrelin::ipc
