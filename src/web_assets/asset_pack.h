// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/result.h"

namespace ombrelin::web_assets {

// A pack is one blob of files, each Brotli-compressed and keyed by its path ("/index.html",
// "/assets/..."). Layout, integers little-endian:
//   magic "OMBPACK1", u32 count, then per file:
//   u32 path length, path, u32 MIME length, MIME, u64 size, u64 compressed length, compressed bytes
inline constexpr std::string_view kPackMagic = "OMBPACK1";
// No embedded file is larger than this; a pack that claims more is refused.
inline constexpr std::uint64_t kMaxFileSize = 256ULL * 1024 * 1024;

// One file of a parsed pack; the views point into the pack's bytes.
struct PackedFile {
  std::string_view mime;
  std::uint64_t size = 0;
  std::span<const std::byte> compressed;
};

// A file as it is served: its MIME type and its bytes.
struct Asset {
  std::string mime;
  std::string bytes;
};

// The files of a pack by path. The pack's bytes must outlive it.
class AssetPack {
 public:
  // Checks every length against the blob; an empty blob is a pack without files.
  static Result<AssetPack> parse(std::span<const std::byte> blob);

  const PackedFile* find(std::string_view path) const;
  // The file decompressed; nothing when the pack has no such path or its bytes are damaged.
  std::optional<Asset> load(std::string_view path) const;
  std::vector<std::string_view> paths() const;  // in byte order
  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string_view, PackedFile, std::less<>> files_;
};

// The MIME type the pages' files are served with, by the path's extension.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace ombrelin::web_assets
