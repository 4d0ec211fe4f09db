// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

#include "web_assets/asset_pack.h"

namespace ombrelin::web_assets {

// The built pages linked into the program, parsed once. Empty when the program was built
// without the front end.
const AssetPack& embedded_pack();

// The embedded file at `path` ("/index.html", "/assets/..."), decompressed, with its MIME type.
std::optional<Asset> embedded_asset(std::string_view path);

}  // namespace ombrelin::web_assets
