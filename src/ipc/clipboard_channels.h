// SPDX-License-Identifier: MIT
#pragma once

#include "ipc/dispatch.h"

namespace ombrelin::ipc {

// The clipboard's channels: its text, its files (or an image on it, as a PNG file), and putting a
// file or an image on it.
void add_clipboard_channels(ChannelTable& table);

// How many of the PNG files made from clipboard images are kept in the temporary folder.
inline constexpr std::size_t kKeptClipboardImages = 10;

}  // namespace ombrelin::ipc
