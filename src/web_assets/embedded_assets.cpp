// SPDX-License-Identifier: MIT
#include "web_assets/embedded_assets.h"

#include <cstdlib>
#include <string>

#include "state/log.h"

// The packed pages, placed in the program's read-only data by embedded_pack.S.
extern "C" const std::byte ombrelin_embedded_pack_begin[];
extern "C" const std::byte ombrelin_embedded_pack_end[];

namespace ombrelin::web_assets {

const AssetPack& embedded_pack() {
  static const AssetPack pack = [] {
    auto parsed = AssetPack::parse(
        std::span<const std::byte>(ombrelin_embedded_pack_begin, ombrelin_embedded_pack_end));
    if (!parsed) {
      // The pack is made by the build; a damaged one is a broken build, not a run-time condition.
      log_err("[Assets] the embedded pages are damaged: " + parsed.error());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return pack;
}

std::optional<Asset> embedded_asset(std::string_view path) {
  return embedded_pack().load(path);
}

}  // namespace ombrelin::web_assets
