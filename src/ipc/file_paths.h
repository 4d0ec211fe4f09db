// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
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

// Whether a file dragged out of a window shows a preview of itself: its extension (after the last
// "." of its name, not a leading one), whatever the case, is that of a common image format.
bool previews_when_dragged(const std::filesystem::path& file);

// The image to show under the pointer while `file` is dragged out of a window, written to the
// drag preview file in the private temporary folder: the image of `icon` when it is a data URL of
// an image (a thumbnail the page holds), else the file itself fitted within 120 x 120 when it is
// an image. Nothing when neither gives one: the file's own icon is shown then.
std::optional<std::filesystem::path> drag_preview(const std::filesystem::path& file,
                                                  std::string_view icon);

}  // namespace ombrelin::ipc
