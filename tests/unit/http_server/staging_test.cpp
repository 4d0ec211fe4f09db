// SPDX-License-Identifier: MIT
#include "http_server/staging.h"

#include <fstream>

#include "db/settings.h"
#include "unit/http_server/service_fixture.h"

namespace ombrelin::http {
namespace {

// Pins down how the staging code turns file names, sender ids and transfer ids into paths, and how
// it reads its JSON marker files. The first test calls the sanitizer alone. The others run on the
// service fixture, writing under its temporary folder. The storage folder comes from a database
// setting, so that has to be stored before a sender's folder is asked for.
TEST(SanitizeFileName, ReplacesWhatNoFileNameMayHoldAndTrims) {
  // Replacement comes before trimming: " tab\t" turns into " tab_" and then "tab_", and " \n "
  // ends as "_", while "unknown" is kept for a name with nothing in it. The bytes C2 85 are one
  // control character, so they give one underscore.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"tab\there\x7F", "tab_here_"},
      {"c1\xC2\x85"
       "control",
       "c1_control"},
      {"  \xE3\x80\x80 spaced ", "spaced"},
      {" tab\t", "tab_"},
      {"", "unknown"},
      {" \n ", "_"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"été.txt", "été.txt"},
  };
  for (const auto& [name, sanitized] : cases)
    EXPECT_EQ(sanitize_file_name(name), sanitized) << name;
}

using StagingTest = ServiceTest;

TEST_F(StagingTest, EverySenderFolderLiesInsideTheStorageFolder) {
  const auto storage = dir / "storage";
  ASSERT_TRUE(state->db.with(
      [&](db::Connection& db) { return db::upsert_setting(db, "storagePath", storage.string()); }));
  // "." and ".." would name the storage folder itself or its parent, so they fall back to
  // "unknown". "../x" only has to lose its separator, since ".._x" is an ordinary name.
  const std::pair<std::string, std::string> cases[] = {
      {"device-a", "device-a"}, {"..", "unknown"}, {".", "unknown"},
      {"...", "unknown"},       {"", "unknown"},   {"../x", ".._x"},
  };
  for (const auto& [sender, folder] : cases) {
    auto made = receive_dir(*state, sender);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, storage / folder) << sender;
    EXPECT_TRUE(std::filesystem::is_directory(*made));
  }
  // The transfer id is cleaned as well: "../t:1" becomes ".._t_1", which keeps both markers under
  // .parts.
  const StagingPaths paths = staging_paths(storage / "device-a", "../t:1");
  EXPECT_EQ(paths.done_path, storage / "device-a" / ".parts" / ".._t_1.done.json");
  EXPECT_EQ(paths.meta_path, storage / "device-a" / ".parts" / ".._t_1.chunks" / "meta.json");
}

TEST_F(StagingTest, MarkersThatAreNotJsonTextReadAsNothing) {
  const auto write = [&](std::string_view name, std::string_view bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  EXPECT_EQ(read_staging_meta(write("ok.json", R"({"size":3})")), (Json{{"size", 3}}));
  EXPECT_FALSE(read_staging_meta(write("bad.json", "{\"size\":")));
  // The quotes are balanced, but a lone E9 byte is not valid UTF-8.
  EXPECT_FALSE(read_staging_meta(write("latin1.json", "\"\xE9\"")));
  EXPECT_FALSE(read_staging_meta(dir / "missing.json"));
  // This path exists but is a folder, so it must also read as nothing.
  EXPECT_FALSE(read_staging_meta(dir.path()));
}

}  // namespace
}  // namespace ombrelin::http
