// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

#include "state/result.h"

namespace ombrelin::web_assets {

// Packs every regular file under `folder` (see asset_pack.h), keyed by "/" + its path relative to
// the folder, in byte order of the keys. A missing folder gives a pack without files.
Result<std::string> pack_folder(const std::filesystem::path& folder);

}  // namespace ombrelin::web_assets
