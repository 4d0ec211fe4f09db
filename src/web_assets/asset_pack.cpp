// SPDX-License-Identifier: MIT
#include "web_assets/asset_pack.h"

#include <brotli/decode.h>

#include <array>
#include <cstring>

namespace ombrelin::web_assets {
namespace {

// Reads the pack's fields front to back; every read checks the bytes that are left.
class Cursor {
 public:
  explicit Cursor(std::span<const std::byte> bytes) : bytes_(bytes) {}

  // The count is compared in 64 bits before it is narrowed to size_t, so an oversized length
  // cannot wrap into a small one. A failed take leaves the cursor where it was.
  std::optional<std::span<const std::byte>> take(std::uint64_t count) {
    if (count > bytes_.size()) return std::nullopt;
    auto taken = bytes_.first(static_cast<std::size_t>(count));
    bytes_ = bytes_.subspan(static_cast<std::size_t>(count));
    return taken;
  }

  // Assembles the value least significant byte first, whatever the host's byte order or the data's
  // alignment: 2C 01 00 00 gives 44 + 256 = 300.
  template <class Int>
  std::optional<Int> integer() {
    const auto raw = take(sizeof(Int));
    if (!raw) return std::nullopt;
    Int value = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i)
      value |= static_cast<Int>(std::to_integer<std::uint8_t>((*raw)[i])) << (8 * i);
    return value;
  }

  // A 32-bit length followed by that many bytes. The view points into the blob and has no
  // terminating zero.
  std::optional<std::string_view> text() {
    const auto length = integer<std::uint32_t>();
    if (!length) return std::nullopt;
    const auto raw = take(*length);
    if (!raw) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size());
  }

  bool at_end() const { return bytes_.empty(); }

 private:
  std::span<const std::byte> bytes_;
};

// One record is path, MIME type, unpacked size, compressed length, then the compressed bytes; the
// order of these reads is the format. The result holds views into the blob, so the blob must
// outlive it.
std::optional<std::pair<std::string_view, PackedFile>> read_file(Cursor& cursor) {
  const auto path = cursor.text();
  const auto mime = cursor.text();
  const auto size = cursor.integer<std::uint64_t>();
  const auto length = cursor.integer<std::uint64_t>();
  // The size limit is checked here because load allocates a buffer of the declared size before
  // decoding.
  if (!path || !mime || !size || !length || *size > kMaxFileSize) return std::nullopt;
  const auto compressed = cursor.take(*length);
  if (!compressed) return std::nullopt;
  return std::pair{*path, PackedFile{*mime, *size, *compressed}};
}

struct Extension {
  std::string_view extension;
  std::string_view mime;
};

// Extensions are in lower case, as mime_type_for_path lowers the path's extension before
// comparing.
constexpr std::array kPageTypes = {
    Extension{"css", "text/css; charset=utf-8"},
    Extension{"gif", "image/gif"},
    Extension{"htm", "text/html; charset=utf-8"},
    Extension{"html", "text/html; charset=utf-8"},
    Extension{"ico", "image/x-icon"},
    Extension{"jpeg", "image/jpeg"},
    Extension{"jpg", "image/jpeg"},
    Extension{"js", "text/javascript; charset=utf-8"},
    Extension{"json", "application/json"},
    Extension{"map", "application/json"},
    Extension{"mjs", "text/javascript; charset=utf-8"},
    Extension{"otf", "font/otf"},
    Extension{"png", "image/png"},
    Extension{"svg", "image/svg+xml"},
    Extension{"ttf", "font/ttf"},
    Extension{"txt", "text/plain; charset=utf-8"},
    Extension{"wasm", "application/wasm"},
    Extension{"webmanifest", "application/manifest+json"},
    Extension{"webp", "image/webp"},
    Extension{"woff", "font/woff"},
    Extension{"woff2", "font/woff2"},
};

}  // namespace

Result<AssetPack> AssetPack::parse(std::span<const std::byte> blob) {
  AssetPack pack;
  // An empty blob is a valid pack without files, not an error.
  if (blob.empty()) return pack;
  Cursor cursor(blob);
  const auto magic = cursor.take(kPackMagic.size());
  if (!magic || std::memcmp(magic->data(), kPackMagic.data(), kPackMagic.size()) != 0) {
    return fail("not an asset pack");
  }
  const auto count = cursor.integer<std::uint32_t>();
  if (!count) return fail("the asset pack is truncated");
  // The count is not trusted for any allocation; one that is too high fails at the first record
  // the remaining bytes cannot fill.
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto file = read_file(cursor);
    if (!file) return fail("the asset pack is truncated or damaged");
    // insert keeps the first entry and reports false for a repeated path, which rejects the whole
    // pack.
    if (!pack.files_.insert(*file).second) {
      return fail("the asset pack holds " + std::string(file->first) + " twice");
    }
  }
  if (!cursor.at_end()) return fail("the asset pack has bytes after its last file");
  return pack;
}

// The pointer leads into the pack's own table, so it must not be used after the pack is gone.
const PackedFile* AssetPack::find(std::string_view path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

std::optional<Asset> AssetPack::load(std::string_view path) const {
  const PackedFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  Asset asset{std::string(file->mime), std::string(static_cast<std::size_t>(file->size), '\0')};
  // Goes in as the buffer's capacity and comes back as the number of bytes written. Output shorter
  // than the declared size is therefore detected below and refused, just like a decoding error.
  std::size_t decoded = asset.bytes.size();
  const auto status = BrotliDecoderDecompress(
      file->compressed.size(), reinterpret_cast<const std::uint8_t*>(file->compressed.data()),
      &decoded, reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.bytes.size()) {
    return std::nullopt;
  }
  return asset;
}

// The views refer to the pack's keys, not to copies.
std::vector<std::string_view> AssetPack::paths() const {
  std::vector<std::string_view> paths;
  paths.reserve(files_.size());
  for (const auto& [path, file] : files_)
    paths.push_back(path);
  return paths;
}

std::string_view mime_type_for_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Only the part after the last dot counts: "app.min.JS" is looked up as "js". A trailing dot
  // leaves an empty extension, which matches no row.
  std::string extension(path.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const Extension& row : kPageTypes) {
    if (row.extension == extension) return row.mime;
  }
  return "application/octet-stream";
}

}  // namespace ombrelin::web_assets
