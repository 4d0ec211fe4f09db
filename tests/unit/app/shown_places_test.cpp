// SPDX-License-Identifier: MIT
#include "app/shown_places.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/shown_files.h"
#include "unit/support/temp_dir.h"

namespace ombrelin::app {
namespace {
namespace fs = std::filesystem;

class ShownFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& folder : {storage, data, elsewhere}) fs::create_directories(folder);
    for (const fs::path& file : {storage / "movie.mp4", data / "ombrelin.db", data / "secret.key",
                                elsewhere / "picked.png", elsewhere / "recorded.txt",
                                elsewhere / "private.txt"}) {
      std::ofstream(file) << "x";
    }
    files.set_sources(
        [this] { return shell::ShownFiles::Places{.shown = {storage}, .never = {data}}; },
        [this](const fs::path& path) { return path == elsewhere / "recorded.txt"; });
  }

  std::optional<fs::path> shown(const fs::path& path) const { return files.shown_path(path); }

  testing::TempDir dir;
  const fs::path storage = fs::canonical(dir.path()) / "Documents" / "Ombrelin";
  const fs::path data = fs::canonical(dir.path()) / "data";
  const fs::path elsewhere = fs::canonical(dir.path()) / "elsewhere";
  shell::ShownFiles files;
};

TEST_F(ShownFilesTest, ShowsTheStorageFolderPickedAndRecordedFilesNeverTheDataFolder) {
  files.note_picked(elsewhere / "picked.png");
  shell::note_picked_answer(files, Json::array({(data / "secret.key").string(), 5}));
  fs::create_symlink(data / "ombrelin.db", storage / "link.db");
  fs::create_symlink(elsewhere / "private.txt", storage / "link.txt");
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

TEST_F(ShownFilesTest, ForgetsTheOldestPickedFilesBeyondItsCap) {
  files.note_picked(elsewhere / "picked.png");
  for (std::size_t i = 0; i < shell::ShownFiles::kMaxPicked; ++i) {
    const fs::path other = elsewhere / ("p" + std::to_string(i));
    std::ofstream(other) << "x";
    files.note_picked(other);
  }
  EXPECT_FALSE(shown(elsewhere / "picked.png"));
  EXPECT_TRUE(shown(elsewhere / "p0"));
}

TEST(ProgramTempFile, IsANameOfOursInTheTemporaryFolder) {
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
  EXPECT_FALSE(is_program_temp_file("/tmp/ombrelin-1.png", ""));
}

}  // namespace
}  // namespace ombrelin::app
