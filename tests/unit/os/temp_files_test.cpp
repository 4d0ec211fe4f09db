// SPDX-License-Identifier: MIT
#include "os/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "unit/support/temp_dir.h"
#include "unit/support/file_bytes.h"

namespace ombrelin::os {
namespace {
namespace fs = std::filesystem;

// Exercises the private temporary folder on a real file system, under a root of each test's own
// that TMPDIR names while the fixture lives. The tests write through the functions and then look
// at the disk itself for permissions, content and links. The root is declared before the variable,
// whose value comes from the root's path, and so outlives it.
class TempFiles : public ::testing::Test {
 protected:
  testing::TempDir root;
  testing::ScopedEnv tmpdir{"TMPDIR", root.path().string()};
};

TEST_F(TempFiles, FolderIsPrivateToTheUser) {
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->parent_path(), root.path());
  EXPECT_EQ(fs::status(*dir).permissions(), fs::perms::owner_all);
  fs::permissions(*dir, fs::perms::all);  // loosened by someone: made private again
  ASSERT_TRUE(private_temp_dir());
  EXPECT_EQ(fs::status(*dir).permissions(), fs::perms::owner_all);
}

TEST_F(TempFiles, ALinkInPlaceOfTheFolderIsRefused) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  // The folder's name ends in the effective user id, such as ombrelin-1000 for user 1000. The link
  // must stand under exactly that name before the first call, or the call would simply make a
  // folder of its own.
  fs::create_directory_symlink(elsewhere, root / ("ombrelin-" + std::to_string(::geteuid())));
  EXPECT_FALSE(private_temp_dir());
  EXPECT_FALSE(write_private_temp_file("a.png", "x"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(TempFiles, WritingReplacesAFileAndNeverFollowsAPlantedLink) {
  auto first = write_private_temp_file("clip.png", "one");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(testing::file_bytes(*first), "one");
  EXPECT_EQ(fs::status(*first).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_private_temp_file("clip.png", "two"));
  EXPECT_EQ(testing::file_bytes(*first), "two");

  const fs::path victim = root / "victim";
  std::ofstream(victim) << "keep";
  // The file gives way to a link at the same path, so a write that opened the path and followed it
  // would change the victim.
  fs::remove(*first);
  fs::create_symlink(victim, *first);
  ASSERT_TRUE(write_private_temp_file("clip.png", "three"));
  EXPECT_EQ(testing::file_bytes(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(*first));
  EXPECT_EQ(testing::file_bytes(*first), "three");

  for (const char* bad : {"", "..", "a/b", "."})
    EXPECT_FALSE(write_private_temp_file(bad, "x")) << bad;
}

TEST_F(TempFiles, PruningKeepsTheNewestOfAPrefix) {
  for (int i = 0; i < 5; ++i) {
    auto file = write_private_temp_file("clip-" + std::to_string(i), "x");
    ASSERT_TRUE(file);
    // Files written in quick succession could share a time, so each gets its own: clip-4 is the
    // newest at four seconds ahead, and keeping 2 leaves clip-4 and clip-3.
    fs::last_write_time(*file, fs::file_time_type::clock::now() + std::chrono::seconds(i));
  }
  ASSERT_TRUE(write_private_temp_file("other", "x"));
  prune_private_temp_files("clip-", 2);
  const fs::path dir = *private_temp_dir();
  EXPECT_TRUE(fs::exists(dir / "clip-4"));
  EXPECT_TRUE(fs::exists(dir / "clip-3"));
  EXPECT_FALSE(fs::exists(dir / "clip-2"));
  EXPECT_FALSE(fs::exists(dir / "clip-0"));
  EXPECT_TRUE(fs::exists(dir / "other"));
}

TEST_F(TempFiles, DropsKeepTheirNamesInFoldersOfTheirOwnAndOnlyTheNewestStay) {
  std::vector<fs::path> drops;
  for (int i = 0; i < 4; ++i) {
    auto drop = write_private_drop("same name.txt", "drop " + std::to_string(i), 3);
    ASSERT_TRUE(drop) << drop.error();
    EXPECT_EQ(drop->filename(), "same name.txt");
    EXPECT_EQ(testing::file_bytes(*drop), "drop " + std::to_string(i));
    EXPECT_EQ(fs::status(drop->parent_path()).permissions(), fs::perms::owner_all);
    // The time is set on the drop's folder, not on the file. At the fourth call drop 0 has the
    // oldest folder, so a limit of 3 leaves drops 1 to 3.
    fs::last_write_time(drop->parent_path(),
                        fs::file_time_type::clock::now() + std::chrono::seconds(i));
    drops.push_back(*drop);
  }
  EXPECT_FALSE(fs::exists(drops[0]));
  for (std::size_t i = 1; i < drops.size(); ++i)
    EXPECT_TRUE(fs::exists(drops[i])) << i;
  for (const char* bad : {"", "..", "a/b", "."})
    EXPECT_FALSE(write_private_drop(bad, "x", 3)) << bad;
}

TEST_F(TempFiles, InsideResolvesLinksAndDotDot) {
  const fs::path storage = root / "storage";
  fs::create_directories(storage / "sub");
  std::ofstream(storage / "sub" / "f") << "x";
  std::ofstream(root / "outside") << "x";
  fs::create_symlink(root / "outside", storage / "link");
  EXPECT_TRUE(is_inside(storage / "sub" / "f", storage));
  EXPECT_TRUE(is_inside(storage / "sub" / "f", storage.string() + "/"));
  // Goes up twice from storage/sub and ends at root/outside, although the path as written begins
  // with the storage folder.
  EXPECT_FALSE(is_inside(storage / "sub" / ".." / ".." / "outside", storage));
  EXPECT_FALSE(is_inside(storage / "link", storage));
  EXPECT_FALSE(is_inside(storage, storage));
  // Comparing the paths as plain text would count storage2 as inside, since it begins with
  // "storage".
  EXPECT_FALSE(is_inside(root / "storage2" / "f", storage));

  auto own = write_private_temp_file("mine", "x");
  ASSERT_TRUE(own);
  EXPECT_TRUE(is_private_temp_file(*own));
  EXPECT_FALSE(is_private_temp_file(root / "outside"));
}

}  // namespace
}  // namespace ombrelin::os
