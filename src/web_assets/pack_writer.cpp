// SPDX-License-Identifier: MIT
#include "web_assets/pack_writer.h"

#include <brotli/encode.h>

#include <fstream>
#include <map>
#include <system_error>

#include "web_assets/asset_pack.h"

namespace ombrelin::web_assets {
namespace fs = std::filesystem;
namespace {

// Fonts and images are compressed already: a fast pass is enough for them, while text gets the
// best Brotli can do.
int quality_for(std::string_view mime) {
  // Prefix tests, so a parameter after the type, as in "text/html; charset=utf-8", does not change
  // the choice.
  const bool text = mime.starts_with("text/") || mime.starts_with("application/json") ||
                    mime.starts_with("image/svg") || mime.starts_with("application/manifest");
  return text ? BROTLI_MAX_QUALITY : 5;
}

Result<std::string> compress(std::string_view bytes, int quality) {
  // The buffer starts at Brotli's worst-case size. `written` goes in as that capacity and comes
  // back as the length used, to which the buffer is then cut.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t written = out.size();
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &written,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return fail("Brotli compression failed");
  }
  out.resize(written);
  return out;
}

template <class Int>
void put_integer(std::string& out, Int value) {
  // Shifting takes the lowest byte first whatever the host's byte order: a 32-bit 258 becomes 02
  // 01 00 00.
  for (std::size_t i = 0; i < sizeof(Int); ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, std::string_view text) {
  put_integer(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

Result<std::string> read_whole(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return fail(file.string() + ": " + error.message());
  // Checked before the buffer is allocated, against the same limit the pack format sets for a
  // reader.
  if (size > kMaxFileSize) return fail(file.string() + ": too large to embed");
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // A file that could not be opened, or that became shorter since its size was taken, fails here.
  // An empty file asks for zero bytes and passes.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    return fail(file.string() + ": cannot be read");
  }
  return bytes;
}

// The files under `folder` by their keys.
Result<std::map<std::string, fs::path>> list_files(const fs::path& folder) {
  // The sorted map fixes the order of the files in the pack, whatever order the directory iterator
  // yields them in.
  std::map<std::string, fs::path> files;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    // With the folder "dist", "dist/assets/a.js" gets the key "/assets/a.js"; generic_string()
    // gives forward slashes on every platform.
    files.emplace("/" + it->path().lexically_relative(folder).generic_string(), it->path());
  }
  // An error while opening or advancing the iterator ends the loop and arrives here, so a partly
  // listed folder is not packed.
  if (error) return fail(folder.string() + ": " + error.message());
  return files;
}

}  // namespace

Result<std::string> pack_folder(const fs::path& folder) {
  auto files = list_files(folder);
  if (!files) return files.failure();
  std::string pack(kPackMagic);
  // The count is written before any file is read, so a file that fails below must fail the whole
  // pack; skipping it would leave the count too high.
  put_integer(pack, static_cast<std::uint32_t>(files->size()));
  for (const auto& [key, path] : *files) {
    auto bytes = read_whole(path);
    if (!bytes) return bytes.failure();
    const std::string_view mime = mime_type_for_path(key);
    auto compressed = compress(*bytes, quality_for(mime));
    if (!compressed) return fail(path.string() + ": " + compressed.error());
    put_text(pack, key);
    put_text(pack, mime);
    // The original size comes first, then the compressed length that tells a reader where the next
    // file starts.
    put_integer(pack, static_cast<std::uint64_t>(bytes->size()));
    put_integer(pack, static_cast<std::uint64_t>(compressed->size()));
    pack.append(*compressed);
  }
  return pack;
}

}  // namespace ombrelin::web_assets
