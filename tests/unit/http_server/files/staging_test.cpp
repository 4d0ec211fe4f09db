// SPDX-License-Identifier: MIT
#include "http_server/files/staging.h"

#include <fstream>
#include <tuple>

#include "db/settings.h"
#include "unit/http_server/service_fixture.h"
#include "unit/support/file_bytes.h"

namespace ombrelin::http {
namespace {

// Runs each raw name through sanitize_file_name and compares the whole result. Separators,
// reserved punctuation and control characters each become one underscore, while dots stay, so
// "../../etc/passwd" turns into the single name ".._.._etc_passwd".
TEST(SanitizeFileName, ReplacesWhatNoFileNameMayHoldAndTrims) {
  // Replacement has to come before trimming: in " tab\t" the tab has already become an underscore
  // when the ends are trimmed, giving "tab_", and " \n " gives "_" rather than "unknown". The
  // explicit length 8 keeps the bytes after the embedded NUL, and the C1 literal is split because
  // the "c" of "control" would otherwise extend the hex escape.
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
      // Direction controls are dropped: U+202E, U+2066, U+200F, U+061C.
      {"photo\u202Etxt.exe", "phototxt.exe"},
      {"\u2066a\u200Fb\u061Cc.txt", "abc.txt"},
      {"\u202A\u202D", "unknown"},
  };
  for (const auto& [name, sanitized] : cases)
    EXPECT_EQ(sanitize_file_name(name), sanitized) << name;
}

using StagingTest = ServiceTest;

TEST_F(StagingTest, EverySenderFolderLiesInsideTheStorageFolder) {
  const auto storage = dir / "storage";
  // The storage path must be stored before receive_dir runs, since the folders expected below are
  // built on it.
  ASSERT_TRUE(state->db.with(
      [&](db::Connection& db) { return db::upsert_setting(db, "storagePath", storage.string()); }));
  // Senders made only of dots, or empty, fall back to "unknown"; otherwise ".." would resolve to
  // the parent of the storage folder.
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
  // The transfer id is sanitized too: "../t:1" becomes ".._t_1", so both markers stay under the
  // sender's ".parts" folder.
  const StagingPaths paths = staging_paths(storage / "device-a", "../t:1");
  EXPECT_EQ(paths.done_path, storage / "device-a" / ".parts" / ".._t_1.done.json");
  EXPECT_EQ(paths.meta_path, storage / "device-a" / ".parts" / ".._t_1.chunks" / "meta.json");
}

TEST_F(StagingTest, MarkersThatAreNotJsonTextReadAsNothing) {
  const auto write = [&](std::string_view name, std::string_view bytes) {
    const auto path = dir / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned to the reader.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  EXPECT_EQ(read_staging_meta(write("ok.json", R"({"size":3})")), (Json{{"size", 3}}));
  EXPECT_FALSE(read_staging_meta(write("bad.json", "{\"size\":")));
  // The quotes make this a well-formed JSON string, but a lone E9 byte is not valid UTF-8, so the
  // marker must still read as nothing.
  EXPECT_FALSE(read_staging_meta(write("latin1.json", "\"\xE9\"")));
  EXPECT_FALSE(read_staging_meta(dir / "missing.json"));
  EXPECT_FALSE(read_staging_meta(dir.path()));
}

TEST(StagingLists, ChunkRecordsMissingIndicesAndBytes) {
  testing::TempDir dir;
  for (const char* name : {"0.chunk", "2.chunk", "2.1715000000000.tmp", "x.chunk", "meta.json"})
    std::ofstream(dir / name) << "x";
  // Directory iteration order is unspecified, so this comparison needs the indices in ascending
  // order. Temporary files and non-numeric chunk names are skipped.
  EXPECT_EQ(list_staging_dir(dir.path()), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_TRUE(list_staging_dir(dir / "missing").empty());
  // Index 7 lies beyond the four expected chunks and is ignored, leaving 1 and 3.
  EXPECT_EQ(missing_chunk_indices({0, 2, 7}, 4), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(missing_chunk_indices({2, 0, 1}, 3), (std::vector<std::uint64_t>{}));
  const ChunkLayout layout{10, 4, 3};
  // Ten bytes in chunks of four split into 4, 4 and 2, so chunks 0 and 2 add up to 6.
  EXPECT_EQ(received_bytes({0, 2}, layout), 6u);
  EXPECT_EQ(received_bytes({}, layout), 0u);
  EXPECT_EQ(received_bytes({0}, {10, 4, 0}), 0u);
  // An index past the last chunk has length zero, even at the maximum value, where adding one
  // would wrap to 0.
  EXPECT_EQ(chunk_length(layout, UINT64_MAX), 0u);
}

TEST(StagingLayouts, OnlySoundLayoutsPass) {
  // The count must equal the file size divided by the chunk size, rounded up: 10 over 4 needs 3,
  // and an empty file needs 0. A chunk may exceed the file, but not the limit of 20, and a zero
  // chunk size is refused.
  const std::pair<ChunkLayout, bool> cases[] = {
      {{10, 4, 3}, true},  {{10, 4, 2}, false}, {{0, 4, 0}, true},    {{0, 4, 1}, false},
      {{10, 0, 0}, false}, {{10, 11, 1}, true}, {{10, 21, 1}, false},  // beyond the chunk size
                                                                       // limit of the case table
  };
  for (const auto& [layout, sound] : cases) {
    EXPECT_EQ(layout_is_sound(layout, 20), sound)
        << layout.file_size << "/" << layout.chunk_size << "/" << layout.chunk_count;
  }
}

TEST(StagingNames, NumberedCopiesAndShortening) {
  // The counter goes before the last extension only, and 0 leaves the name alone. A leading dot
  // does not start an extension, so ".bashrc" is numbered at its end.
  const std::tuple<std::string, std::uint64_t, std::string> copies[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 2, "report (2).pdf"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {".bashrc", 1, ".bashrc (1)"},
      {"..", 1, "file (1)"},
      {"noext", 3, "noext (3)"},
  };
  for (const auto& [name, counter, expected] : copies)
    EXPECT_EQ(numbered_file_name(name, counter), expected) << name;

  // Cut on a character boundary, keeping the extension.
  std::string accents;
  for (int i = 0; i < 200; ++i)
    accents += "\xC3\xA9";
  // The input is 404 bytes. After ".txt" 251 bytes remain, which would split a two-byte character,
  // so 125 characters fit and the result is 254 bytes.
  const std::string shortened = shorten_file_name(accents + ".txt", 255);
  EXPECT_LE(shortened.size(), 255u);
  EXPECT_TRUE(shortened.ends_with("\xC3\xA9.txt"));
  EXPECT_EQ(shorten_file_name("short.txt"), "short.txt");
  // Here the extension alone exceeds the limit of 10, so it cannot be kept whole and the name is
  // cut at its end.
  EXPECT_EQ(shorten_file_name("abcdef." + std::string(20, 'x'), 10), "abcdef.xxx");
  for (const char* refused : {".", "..", "", "a/b"})
    EXPECT_FALSE(names_entry_in_folder(refused));
  EXPECT_TRUE(names_entry_in_folder(".hidden"));
}

// A received file takes the first free name and leaves whatever holds the others as it was: a
// file, a folder, or a link (even one that leads nowhere).
TEST(StagingNames, AReceivedFileTakesTheFirstFreeNameAndReplacesNothing) {
  testing::TempDir dir;
  std::ofstream(dir / "report.pdf") << "old";
  std::filesystem::create_directory(dir / "report (1).pdf");
  // The link's target does not exist, so a check that follows links would report this name as
  // free.
  std::filesystem::create_symlink(dir / "nowhere", dir / "report (2).pdf");
  const auto staged = [&](const std::string& bytes) {
    std::ofstream(dir / "file.part") << bytes;
    return dir / "file.part";
  };

  // The names with no number, 1 and 2 are taken by a file, a folder and a link, so the first free
  // counter is 3.
  EXPECT_EQ(move_to_free_name(staged("new"), dir.path(), "report.pdf").value(),
            dir / "report (3).pdf");
  EXPECT_EQ(move_to_free_name(staged("other"), dir.path(), "other.pdf").value(),
            dir / "other.pdf");
  EXPECT_EQ(testing::file_bytes(dir / "report.pdf"), "old");
  EXPECT_EQ(testing::file_bytes(dir / "report (3).pdf"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "report (2).pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "file.part"));
  // Two calls for the same target must differ, so that two writers do not share one temporary
  // file.
  EXPECT_NE(temporary_name_for(dir / "a"), temporary_name_for(dir / "a"));
}

}  // namespace
}  // namespace ombrelin::http
