// SPDX-License-Identifier: MIT
#include "app/shown_places.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/headless/headless_shell.h"
#include "shell/shown_files.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::app {
namespace {
namespace fs = std::filesystem;

// Builds a small tree with a storage folder that may be shown, a data folder that may not, and a
// third folder where only picked or recorded files count, then asks ShownFiles about paths in it.
// The answer goes by where a path really leads, so links and dot segments are tried in both
// directions. The tests without the fixture cover the program's own temporary files, first through
// connect_shown_files and then by name alone.
class ShownFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& folder : {storage, data, elsewhere}) fs::create_directories(folder);
    for (const fs::path& file : {storage / "movie.mp4", data / "ombrelin.db", data / "secret.key",
                                elsewhere / "picked.png", elsewhere / "recorded.txt",
                                elsewhere / "private.txt"}) {
      std::ofstream(file) << "x";
    }
    // Two sources feed the decision: the folders, and a check for single recorded files. Both read
    // members of this fixture, which live as long as `files` does.
    files.set_sources(
        [this] { return shell::ShownFiles::Places{.shown = {storage}, .never = {data}}; },
        [this](const fs::path& path) { return path == elsewhere / "recorded.txt"; });
  }

  std::optional<fs::path> shown(const fs::path& path) const { return files.shown_path(path); }

  testing::TempDir dir;
  // The temporary folder may itself lie behind a link. Resolving it first keeps these paths equal
  // to the resolved ones that shown_path returns. Only dir.path() has to exist at this point, and
  // `dir` must stay declared above.
  const fs::path storage = fs::canonical(dir.path()) / "Documents" / "Ombrelin";
  const fs::path data = fs::canonical(dir.path()) / "data";
  const fs::path elsewhere = fs::canonical(dir.path()) / "elsewhere";
  shell::ShownFiles files;
};

TEST_F(ShownFilesTest, ShowsTheStorageFolderPickedAndRecordedFilesNeverTheDataFolder) {
  files.note_picked(elsewhere / "picked.png");
  // The answer holds a number beside the path, which must be passed over without harm. The path is
  // noted as picked, yet the data folder still wins over it below.
  shell::note_picked_answer(files, Json::array({(data / "secret.key").string(), 5}));
  fs::create_symlink(data / "ombrelin.db", storage / "link.db");
  fs::create_symlink(elsewhere / "private.txt", storage / "link.txt");
  // By its text, data-link/secret.key lies inside the storage folder; only resolving the folder
  // link shows that it belongs to the data folder.
  fs::create_directory_symlink(data, storage / "data-link");
  const std::pair<fs::path, bool> cases[] = {
      {storage / "movie.mp4", true},
      {storage / ".." / "Ombrelin" / "movie.mp4", true},
      {elsewhere / "picked.png", true},
      {elsewhere / "recorded.txt", true},
      {storage / "link.txt", false},  // a link does not lead out of the storage folder
      {elsewhere / "private.txt", false},
      {data / "ombrelin.db", false},
      {data / "secret.key", false},  // even once picked
      {storage / "link.db", false},
      {storage / "data-link" / "secret.key", false},
      {storage / ".." / ".." / "data" / "secret.key", false},
      {storage / "missing.mp4", false},
      {"Documents/Ombrelin/movie.mp4", false},
      {"/etc/passwd", false},
  };
  for (const auto& [path, allowed] : cases) {
    EXPECT_EQ(shown(path).has_value(), allowed) << path;
  }
  EXPECT_EQ(shown(storage / ".." / "Ombrelin" / "movie.mp4"), storage / "movie.mp4")
      << "the file opened is the resolved one";
}

TEST_F(ShownFilesTest, ARecordedFileReplacedByALinkShowsNothing) {
  fs::remove(elsewhere / "recorded.txt");
  // The recorded path is unchanged, but it now resolves to private.txt, which nobody recorded, so
  // the record no longer helps.
  fs::create_symlink(elsewhere / "private.txt", elsewhere / "recorded.txt");
  EXPECT_FALSE(shown(elsewhere / "recorded.txt"));
  EXPECT_FALSE(shell::open_shown_file(files, elsewhere / "recorded.txt"));
  // A folder on the way that became a link counts the same.
  fs::create_directory_symlink(elsewhere, dir.path() / "elsewhere-link");
  EXPECT_FALSE(shown(dir.path() / "elsewhere-link" / "private.txt"));
}

TEST_F(ShownFilesTest, OpensOnlyRegularFilesItMayShow) {
  EXPECT_TRUE(shell::open_shown_file(files, storage / "movie.mp4"));
  EXPECT_FALSE(shell::open_shown_file(files, storage));
  EXPECT_FALSE(shell::open_shown_file(files, data / "secret.key"));
}

TEST(ProgramTempFileShown, ALinkNamedLikeOurTemporaryFilesShowsNothing) {
  testing::TempDir dir;
  const fs::path temp = fs::canonical(dir.path()) / "tmp";
  const fs::path home = fs::canonical(dir.path()) / "home";
  fs::create_directories(temp);
  fs::create_directories(home);
  std::ofstream(home / "private.txt") << "private";
  std::ofstream(temp / "ombrelin-clipboard-1.png") << "png";
  // This name has the prefix of the program's own files and sits in the right folder, but it leads
  // to a file in the home folder.
  fs::create_symlink(home / "private.txt", temp / "ombrelin-x");
  // The variable is set before the sources are connected, so that a lookup of the temporary folder
  // finds the test's own.
  testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  shell::HeadlessShell headless({}, {});
  shell::ShownFiles files;
  connect_shown_files(files, headless, fs::canonical(dir.path()) / "data");
  EXPECT_TRUE(files.shown_path(temp / "ombrelin-clipboard-1.png"));
  EXPECT_FALSE(files.shown_path(temp / "ombrelin-x"));
  EXPECT_FALSE(shell::open_shown_file(files, temp / "ombrelin-x"));
}

TEST_F(ShownFilesTest, ForgetsTheOldestPickedFilesBeyondItsCap) {
  files.note_picked(elsewhere / "picked.png");
  // Together with picked.png this makes one pick more than the cap, so exactly the oldest falls
  // out. With a cap of 3 the picks would be picked.png, p0, p1 and p2: the first is forgotten and
  // p0 stays.
  for (std::size_t i = 0; i < shell::ShownFiles::kMaxPicked; ++i) {
    const fs::path other = elsewhere / ("p" + std::to_string(i));
    // The file has to exist, as a path that leads nowhere is not shown even when it is allowed.
    std::ofstream(other) << "x";
    files.note_picked(other);
  }
  EXPECT_FALSE(shown(elsewhere / "picked.png"));
  EXPECT_TRUE(shown(elsewhere / "p0"));
}

TEST(ProgramTempFile, IsANameOfOursInTheTemporaryFolder) {
  // None of these files is created: the decision rests on the text of the path. The first name
  // below the folder must carry the prefix, so ombrelin-drops/a/b.txt counts and x/ombrelin-1.png
  // does not. `/tmpombrelin-1.png` merely starts with the same letters as the folder.
  const std::pair<fs::path, bool> cases[] = {
      {"/tmp/ombrelin-clipboard-1700000000000.png", true},
      {"/tmp/ombrelin_drag_win_preview.png", true},
      {"/tmp/ombrelin-drops/a/b.txt", true},
      {"/tmp/other.png", false},
      {"/tmp/x/ombrelin-1.png", false},
      {"/tmp", false},
      {"/var/tmp/ombrelin-1.png", false},
      {"/tmpombrelin-1.png", false},
  };
  for (const auto& [path, ours] : cases) EXPECT_EQ(is_program_temp_file(path, "/tmp"), ours) << path;
  // With no temporary folder known, no path counts as the program's own.
  EXPECT_FALSE(is_program_temp_file("/tmp/ombrelin-1.png", ""));
}

}  // namespace
}  // namespace ombrelin::app
