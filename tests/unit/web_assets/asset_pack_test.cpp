// SPDX-License-Identifier: MIT
#include "web_assets/asset_pack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/build_config.h"
#include "unit/support/temp_dir.h"
#include "web_assets/embedded_assets.h"
#include "web_assets/pack_writer.h"

namespace ombrelin::web_assets {
namespace {
namespace fs = std::filesystem;

const fs::path kFixture = fs::path(OMBRELIN_TEST_SOURCE_DIR) / "fixture";

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::span<const std::byte> bytes_of(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(AssetPack, EveryFileComesBackByteForByteUnderItsPath) {
  const auto packed = pack_folder(kFixture);
  ASSERT_TRUE(packed) << packed.error();
  const auto pack = AssetPack::parse(bytes_of(*packed));
  ASSERT_TRUE(pack) << pack.error();

  EXPECT_EQ(pack->paths(),
            (std::vector<std::string_view>{"/LICENSE", "/assets/app.js", "/assets/empty.css",
                                           "/assets/fonts/sample.woff2", "/index.html"}));
  for (const std::string_view path : pack->paths()) {
    const auto asset = pack->load(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->bytes, file_bytes(kFixture / fs::path(path.substr(1)))) << path;
  }
  EXPECT_EQ(pack->load("/index.html")->mime, "text/html; charset=utf-8");
  EXPECT_EQ(pack->load("/assets/fonts/sample.woff2")->mime, "font/woff2");
  EXPECT_EQ(pack->load("/LICENSE")->mime, "application/octet-stream");
}

TEST(AssetPack, LooksUpExactPathsOnly) {
  const auto packed = pack_folder(kFixture);
  ASSERT_TRUE(packed);
  const auto pack = AssetPack::parse(bytes_of(*packed));
  ASSERT_TRUE(pack);
  for (const std::string_view path : {"index.html", "/INDEX.HTML", "/", "", "/assets",
                                      "/assets/../index.html", "/index.html/", "/missing.js"}) {
    EXPECT_FALSE(pack->load(path)) << path;
  }
}

TEST(AssetPack, AMissingOrEmptyFolderGivesAPackWithoutFiles) {
  testing::TempDir dir;
  for (const fs::path& folder : {dir / "absent", dir.path()}) {
    const auto packed = pack_folder(folder);
    ASSERT_TRUE(packed) << packed.error();
    const auto pack = AssetPack::parse(bytes_of(*packed));
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->size(), 0U);
  }
}

TEST(AssetPack, RefusesDamagedPacks) {
  const auto packed = pack_folder(kFixture);
  ASSERT_TRUE(packed);
  const std::string& good = *packed;
  // Every cut short of the whole pack, the magic changed, and a byte too many.
  for (std::size_t length = 1; length < good.size(); ++length) {
    EXPECT_FALSE(AssetPack::parse(bytes_of(good.substr(0, length)))) << length;
  }
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  EXPECT_FALSE(AssetPack::parse(bytes_of(wrong_magic)));
  EXPECT_FALSE(AssetPack::parse(bytes_of(good + '\0')));
}

TEST(AssetPack, ADamagedFileIsNotServed) {
  testing::TempDir dir;
  std::ofstream(dir / "page.html") << std::string(4096, 'a');
  auto packed = pack_folder(dir.path());
  ASSERT_TRUE(packed);
  // The compressed bytes are at the end of this one-file pack; flip one of them.
  (*packed)[packed->size() - 2] = static_cast<char>((*packed)[packed->size() - 2] ^ 0x5A);
  const auto pack = AssetPack::parse(bytes_of(*packed));
  ASSERT_TRUE(pack);
  EXPECT_FALSE(pack->load("/page.html"));
}

TEST(AssetPack, MimeTypesByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/STYLE.CSS", "text/css; charset=utf-8"},
      {"/assets/icon.svg", "image/svg+xml"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets.d/README", "application/octet-stream"},
      {"/assets/archive.unknown", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases)
    EXPECT_EQ(mime_type_for_path(path), mime) << path;
}

// The set linked into the program is whatever the build produced (empty without the front end);
// it must parse and every file in it must load.
TEST(EmbeddedAssets, TheLinkedPackLoadsCompletely) {
  for (const std::string_view path : embedded_pack().paths())
    EXPECT_TRUE(embedded_asset(path)) << path;
}

// The pages offer the maker's agreement and privacy links only with a site, and the program opens
// them on its own site: both must be the one the build configured, or the links open nothing.
TEST(EmbeddedAssets, ThePagesNameTheProgramsOwnSite) {
  if (embedded_pack().paths().empty()) GTEST_SKIP() << "built without the front end";
  const std::optional<Asset> site = embedded_asset("/maker-site.txt");
  ASSERT_TRUE(site);
  EXPECT_EQ(site->bytes, build::kWebsite);
}

}  // namespace
}  // namespace ombrelin::web_assets
