// SPDX-License-Identifier: MIT
#include "ipc/clipboard_watch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "unit/support/temp_dir.h"

namespace ombrelin::ipc {
namespace {
namespace fs = std::filesystem;

ClipboardSeen text(std::string copied) {
  return ClipboardSeen{{}, std::move(copied), {}};
}

class ClipboardPass : public ::testing::Test {
 protected:
  // One pass with file sync `file_sync`; the event's payload, or null for none.
  Json pass(const ClipboardSeen& seen, bool file_sync = true) {
    return clipboard_pass(memory, seen, file_sync, own_texts, own_files).value_or(Json(nullptr));
  }

  ClipboardMemory memory;
  OwnClipboardSet own_texts;
  OwnClipboardSet own_files;
};

TEST_F(ClipboardPass, WhatWasThereAtStartIsNotReported) {
  memory = clipboard_start_memory(std::nullopt, "copied before the start");
  EXPECT_EQ(pass(text("copied before the start")), nullptr);
  EXPECT_EQ(pass(text("new")), (Json{{"type", "text"}, {"text", "new"}}));

  testing::TempDir dir;
  const std::string file = (dir / "a.txt").string();
  std::ofstream(file) << "x";
  memory = clipboard_start_memory(std::vector<std::string>{file}, std::nullopt);
  EXPECT_EQ(pass(ClipboardSeen{{file}, std::nullopt, {}}), nullptr);
}

TEST_F(ClipboardPass, ARepeatedTextIsReportedOnceUnlessABlankCameBetween) {
  EXPECT_EQ(pass(text("hello ")), (Json{{"type", "text"}, {"text", "hello "}}));
  EXPECT_EQ(pass(text("hello ")), nullptr);
  for (const char* blank : {"", "  \t\r\n", "\u3000"})
    EXPECT_EQ(pass(text(blank)), nullptr) << blank;
  EXPECT_EQ(pass(text("hello ")), (Json{{"type", "text"}, {"text", "hello "}}));
  EXPECT_EQ(pass(ClipboardSeen{{}, std::nullopt, {}}), nullptr);  // unreadable counts as empty
  EXPECT_EQ(memory.last_text, "");
}

TEST_F(ClipboardPass, OurOwnWritesAreNotReportedUntilTheSetOverflows) {
  own_texts.record("written by us");
  EXPECT_EQ(pass(text("written by us")), nullptr);
  for (int i = 1; i <= 20; ++i)
    own_texts.record("text " + std::to_string(i));  // the 21st different text empties the set
  EXPECT_EQ(pass(text("text 20")), (Json{{"type", "text"}, {"text", "text 20"}}));
  own_files.record("/tmp/ours");
  EXPECT_FALSE(own_files.contains("/tmp/other"));
}

TEST_F(ClipboardPass, FilesAreReportedInOrderAndHideTheText) {
  testing::TempDir dir;
  const std::string a = (dir / "a").string();
  const std::string b = (dir / "b").string();
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  fs::create_directory(dir / "folder");
  EXPECT_EQ(keep_existing_files({b, (dir / "folder").string(), (dir / "gone").string(), a}),
            (std::vector<std::string>{b, a}));
  EXPECT_EQ(pass(ClipboardSeen{{b, a}, std::nullopt, {}}),
            (Json{{"type", "files"}, {"files", {b, a}}}));
  EXPECT_EQ(memory.last_files, b + "," + a);
  EXPECT_EQ(pass(ClipboardSeen{{b, a}, std::nullopt, {}}), nullptr);

  own_files.record(a);
  EXPECT_EQ(pass(ClipboardSeen{{a}, std::nullopt, {}}), nullptr);
  EXPECT_EQ(memory.last_files, a);
}

TEST_F(ClipboardPass, WithFileSyncOffAFileIsRememberedButNotReported) {
  testing::TempDir dir;
  const std::string a = (dir / "a").string();
  std::ofstream(a) << "a";
  EXPECT_EQ(pass(text("before")), (Json{{"type", "text"}, {"text", "before"}}));
  EXPECT_EQ(pass(ClipboardSeen{{a}, std::nullopt, {}}, false), nullptr);
  EXPECT_EQ(memory.last_files, a);
  EXPECT_EQ(pass(ClipboardSeen{{a}, std::nullopt, {}}, true), nullptr);  // no change since
  // The file leaves the clipboard: the text that was there before is no news.
  EXPECT_EQ(pass(text("before")), nullptr);
  EXPECT_EQ(memory.last_files, "");
}

TEST_F(ClipboardPass, OwnFilesThatHaveGoneNeverComeBackAsTheirText) {
  // The program put a file on the clipboard (with its path as the text form); it was deleted.
  own_files.record("/home/u/Documents/Ombrelin/burned.txt");
  EXPECT_EQ(pass(ClipboardSeen{{}, "/home/u/Documents/Ombrelin/burned.txt",
                               "/home/u/Documents/Ombrelin/burned.txt"}),
            nullptr);
  // A folder the user copied has no regular file either: its text is still the user's.
  EXPECT_EQ(pass(ClipboardSeen{{}, "/home/u/Pictures", "/home/u/Pictures"}),
            (Json{{"type", "text"}, {"text", "/home/u/Pictures"}}));
}

}  // namespace
}  // namespace ombrelin::ipc
