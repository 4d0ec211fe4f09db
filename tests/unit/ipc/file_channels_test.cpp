// SPDX-License-Identifier: MIT
#include "ipc/file_channels.h"

#include <gtest/gtest.h>

#include <fstream>

#include "db/file_store.h"
#include "db/settings.h"
#include "os/folders.h"
#include "os/temp_files.h"
#include "unit/support/file_bytes.h"
#include "unit/ipc/channel_fixture.h"

namespace ombrelin::ipc {
namespace {
namespace fs = std::filesystem;

// Runs the file channels against real files in the test's own directory and checks the disk as
// well as the reply. Deletion gets most of the attention: a path is accepted when it lies in the
// storage folder, is one of our temporary files, or is named by a chat message or transfer record.
// Those records and the storage setting live in the database, so each test writes them before it
// calls the channel. The other tests cover listing with its limits, file facts, folder creation
// and saving an image through a dialog.
class FileChannels : public testing::ChannelTest {
 protected:
  // The base SetUp has to come first, since the database in state is used right after it.
  void SetUp() override {
    ChannelTest::SetUp();
    ASSERT_TRUE(state->db.with([&](db::Connection& db) {
      return db::upsert_setting(db, "set-storage-path", storage.string());
    }));
    fs::create_directories(storage);
    // canonical() fails on a missing path, so the folder is created first. The setting keeps the
    // spelling from before this step, while the tests build their paths from the resolved one; the
    // two differ when the temporary directory is itself reached through a link.
    storage = fs::canonical(storage);
  }

  // Creates missing parent folders, replaces the content of an existing file and hands the path
  // back, so a test can create and name a file in one expression.
  fs::path write(const fs::path& file, std::string_view text = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    return file;
  }

  // Relies on dir being ready before this initializer runs; SetUp later replaces the value with
  // the resolved path.
  fs::path storage = dir / "storage";
};

TEST_F(FileChannels, DeleteOnlyInsideTheStorageFolderOrOurTemporaryFiles) {
  const fs::path outside = write(dir / "elsewhere" / "keep.txt");
  EXPECT_EQ(failure("delete-file", {outside.string(), Json{{"forcePermanent", true}}}),
            kDeleteNotAllowed);
  // The text of this path begins with the storage folder, yet ".." leads out of it, so a plain
  // prefix comparison would wrongly accept it.
  EXPECT_EQ(failure("delete-file", {(storage / ".." / "elsewhere" / "keep.txt").string()}),
            kDeleteNotAllowed);
  // The path itself decides: a link outside the storage folder is refused whatever it points
  // to, and one inside is deleted as the link, its target staying where it is.
  const fs::path kept_in_storage = write(storage / "kept.txt");
  fs::create_symlink(kept_in_storage, dir / "elsewhere" / "link-in");
  EXPECT_EQ(failure("delete-file", {(dir / "elsewhere" / "link-in").string(),
                                     Json{{"forcePermanent", true}}}),
            kDeleteNotAllowed);
  EXPECT_TRUE(fs::is_symlink(dir / "elsewhere" / "link-in"));
  EXPECT_TRUE(fs::exists(kept_in_storage));
  fs::create_symlink(outside, storage / "link-out");
  EXPECT_EQ(reply("delete-file", {(storage / "link-out").string(), Json{{"forcePermanent", true}}}),
            (Json{{"success", true}}));
  // is_symlink looks at the link itself; exists() would follow it and answer for the target.
  EXPECT_FALSE(fs::is_symlink(storage / "link-out"));
  EXPECT_TRUE(fs::exists(outside));

  const fs::path received = write(storage / "sub" / "received.txt");
  EXPECT_EQ(reply("delete-file", {received.string(), Json{{"forcePermanent", true}}}),
            (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(received));

  // The temporary folder is redirected and created before the helper writes its file, which keeps
  // that file within the test's directory. It is neither in the storage folder nor in any record,
  // so only the temporary-file rule can allow its deletion.
  testing::ScopedEnv tmpdir("TMPDIR", (dir / "tmp").string());
  fs::create_directories(dir / "tmp");
  auto ours = os::write_private_temp_file("ombrelin-clipboard-1.png", "png");
  ASSERT_TRUE(ours);
  EXPECT_EQ(reply("delete-file", {ours->string(), Json{{"forcePermanent", true}}}),
            (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(*ours));

  // Nothing there: nothing to do, wherever it is.
  EXPECT_EQ(reply("delete-file", {(dir / "missing").string()}), (Json{{"success", true}}));
  EXPECT_EQ(reply("delete-file", {(storage / "missing.txt").string()}), (Json{{"success", true}}));
}

TEST_F(FileChannels, DeleteFailsOnWhatIsNotAFile) {
  const fs::path kept = write(storage / "kept.txt");
  fs::create_directories(storage / "folder");
  // The middle path names a regular file, but its trailing slash asks for a folder, so it is
  // refused like the real folders and the file stays.
  for (const fs::path& refused : {storage / "folder", fs::path(kept.string() + "/"),
                                  fs::path((storage / "folder").string() + "/")}) {
    EXPECT_EQ(failure("delete-file", {refused.string(), Json{{"forcePermanent", true}}}),
              kDeleteNotAFile)
        << refused;
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::is_directory(storage / "folder"));
}

TEST_F(FileChannels, DeleteOutsideTheStorageFolderWhatOurOwnRecordsName) {
  const fs::path sent = write(dir / "pictures" / "sent.jpg");
  const fs::path old_received = write(dir / "old-storage" / "peer" / "got.txt");
  const fs::path shared_only = write(dir / "pictures" / "shared.jpg");
  const fs::path unrecorded = write(dir / "pictures" / "other.jpg");
  // This row alone makes sent.jpg deletable, as the file lies outside the storage folder.
  reply("db:chat:addMessage", {Json{{"id", "m1"}, {"type", "file"}, {"content", "sent.jpg"},
                                    {"deviceId", "peer"}, {"direction", "send"},
                                    {"filePath", sent.string()}, {"timestamp", 1}}});
  // A transfer record grants the same right as a message, here for a file left in a former storage
  // folder.
  reply("db:transfers:add", {Json{{"id", "t1"}, {"type", "file"}, {"name", "got.txt"},
                                  {"deviceId", "peer"}, {"direction", "receive"},
                                  {"status", "completed"}, {"filePath", old_received.string()},
                                  {"timestamp", 2}}});
  // A file row of its own (a share link's) names no message or transfer.
  ASSERT_TRUE(state->db.with([&](db::Connection& db) {
    return db::upsert_file_by_path(db, shared_only.string(), "shared.jpg", std::nullopt, 1);
  }));

  // Other spellings of a recorded path, and links to it, are refused like any unrecorded path.
  fs::create_symlink(sent, dir / "pictures" / "link-to-sent.jpg");
  // The first two have no message or transfer, and the third is a link. The last four all lead to
  // sent.jpg but differ from the recorded text through "..", ".", a double slash or a relative
  // form. Matching after normalizing the path would let them through.
  for (const std::string& refused :
       {unrecorded.string(), shared_only.string(), (dir / "pictures" / "link-to-sent.jpg").string(),
        (dir / "pictures" / ".." / "pictures" / "sent.jpg").string(),
        (dir / "pictures" / "." / "sent.jpg").string(), (dir / "pictures").string() + "//sent.jpg",
        fs::relative(sent).string()}) {
    EXPECT_EQ(failure("delete-file", {refused, Json{{"forcePermanent", true}}}), kDeleteNotAllowed)
        << refused;
  }
  EXPECT_TRUE(fs::exists(sent));
  EXPECT_TRUE(fs::exists(unrecorded));
  EXPECT_TRUE(fs::exists(shared_only));

  EXPECT_EQ(reply("delete-file", {sent.string(), Json{{"forcePermanent", true}}}),
            (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(sent));
  // The link now dangles, which is_symlink still reports as a link.
  EXPECT_TRUE(fs::is_symlink(dir / "pictures" / "link-to-sent.jpg"));
  EXPECT_EQ(reply("delete-file", {old_received.string(), Json{{"forcePermanent", true}}}),
            (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(old_received));
}

TEST_F(FileChannels, ARecordedPathThatBecameALinkLosesOnlyTheLink) {
  const fs::path kept = write(dir / "private" / "keep.txt");
  const fs::path sent = dir / "pictures" / "sent.txt";
  write(sent);
  // The path is recorded while it is still a regular file; the swap for a link comes afterwards.
  reply("db:chat:addMessage", {Json{{"id", "m1"}, {"type", "file"}, {"content", "sent.txt"},
                                    {"deviceId", "peer"}, {"direction", "send"},
                                    {"filePath", sent.string()}, {"timestamp", 1}}});
  fs::remove(sent);
  // The record still matches this path, but its last part now leads to a private file, so
  // following it would delete keep.txt.
  fs::create_symlink(kept, sent);
  EXPECT_EQ(reply("delete-file", {sent.string(), Json{{"forcePermanent", true}}}),
            (Json{{"success", true}}));
  EXPECT_FALSE(fs::is_symlink(sent));
  EXPECT_TRUE(fs::exists(kept));
}

// Here a parent folder is the link, not the last part of the path. After the swap,
// pictures/sent.txt leads to private/sent.txt, which has no record, so it is refused.
// pictures/also.txt leads to private/also.txt, which m3 records, so it is deleted.
TEST_F(FileChannels, ARecordedFolderThatBecameALinkIsJudgedWhereItLeads) {
  const fs::path sent = write(dir / "pictures" / "sent.txt");
  const fs::path elsewhere = write(dir / "private" / "sent.txt");
  const fs::path also_recorded = write(dir / "private" / "also.txt");
  write(dir / "pictures" / "also.txt");
  // also.txt is recorded under both folders, sent.txt only under pictures; that difference decides
  // the two outcomes below.
  for (const auto& [id, path] :
       {std::pair{"m1", sent}, std::pair{"m2", dir / "pictures" / "also.txt"},
        std::pair{"m3", also_recorded}}) {
    reply("db:chat:addMessage", {Json{{"id", id},
                                      {"type", "file"},
                                      {"content", "x"},
                                      {"deviceId", "peer"},
                                      {"direction", "send"},
                                      {"filePath", path.string()},
                                      {"timestamp", 1}}});
  }
  // Renaming frees the name for the link and keeps the original files, so the end of the test can
  // show they were not touched.
  fs::rename(dir / "pictures", dir / "pictures-old");
  fs::create_directory_symlink(dir / "private", dir / "pictures");

  EXPECT_EQ(failure("delete-file", {sent.string(), Json{{"forcePermanent", true}}}),
            kDeleteNotAllowed);
  EXPECT_TRUE(fs::exists(elsewhere));
  // Where the path leads is a file our records name as well.
  EXPECT_EQ(reply("delete-file",
                  {(dir / "pictures" / "also.txt").string(), Json{{"forcePermanent", true}}}),
            (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(also_recorded));
  // The deletion went through the link into private; the original file, moved aside with its
  // folder, is still there.
  EXPECT_TRUE(fs::exists(dir / "pictures-old" / "also.txt"));
}

TEST_F(FileChannels, DeleteMovesToTheTrashUnlessPermanent) {
  const fs::path received = write(storage / "photo.jpg", "jpeg");
  EXPECT_EQ(reply("delete-file", {received.string()}), (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(received));
  // The trash keeps the file under "files" and a matching .trashinfo entry under "info"; both must
  // exist for a desktop to offer a restore.
  const fs::path trash = *os::user_data_home() / "Trash";
  EXPECT_TRUE(fs::exists(trash / "files" / "photo.jpg"));
  EXPECT_TRUE(fs::exists(trash / "info" / "photo.jpg.trashinfo"));

  ASSERT_TRUE(state->db.with([&](db::Connection& db) {
    // The setting is stored as text and makes deletion permanent even when the call carries no
    // forcePermanent flag.
    return db::upsert_setting(db, "set-delete-permanently", "true");
  }));
  const fs::path second = write(storage / "second.jpg");
  EXPECT_EQ(reply("delete-file", {second.string()}), (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(second));
  // Gone from the storage folder and absent from the trash means it was really removed.
  EXPECT_FALSE(fs::exists(trash / "files" / "second.jpg"));
}

TEST_F(FileChannels, ListingSkipsHiddenNamesAndLinksToFoldersAndIsCapped) {
  const fs::path root = dir / "walk";
  write(root / "a.txt");
  write(root / ".DS_Store");
  write(root / ".git" / "config");
  write(root / "sub" / "b.txt");
  // This link points back to the root, so a walk that followed folder links would go round in a
  // loop.
  fs::create_directory_symlink(root, root / "sub" / "loop");
  // A link to a file is listed, under its own path and not that of its target.
  fs::create_symlink(root / "a.txt", root / "sub" / "c-link.txt");
  const Json listed = reply("list-directory-files", {root.string()});
  std::vector<std::string> paths = listed.get<std::vector<std::string>>();
  // Sorted so that the check does not depend on the order in which the folder is read.
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{(root / "a.txt").string(),
                                             (root / "sub" / "b.txt").string(),
                                             (root / "sub" / "c-link.txt").string()}));
  // A missing folder gives an empty list, not a failure.
  EXPECT_EQ(reply("list-directory-files", {(dir / "missing").string()}), Json::array());

  const fs::path many = dir / "many";
  fs::create_directories(many);
  for (std::size_t i = 0; i < kMaxListedFiles + 5; ++i)
    std::ofstream(many / std::to_string(i));
  // The reply changes shape when something is cut: a complete listing is a plain array, a cut one
  // an object with files, truncated and leftOut. Callers have to handle both.
  const Json cut = reply("list-directory-files", {many.string()});
  EXPECT_EQ(cut["files"].size(), kMaxListedFiles);
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_EQ(cut["leftOut"], 5);
}

TEST_F(FileChannels, AFolderDeeperThanTheWalkSaysHowManyFilesItLeftOut) {
  fs::path deep = dir / "deep";
  write(deep / "top.txt");
  // Makes one file per level and goes two levels past the limit. With top.txt that is
  // kMaxListingDepth + 3 files, of which kMaxListingDepth + 1 are listed.
  for (int level = 1; level <= kMaxListingDepth + 2; ++level) {
    deep /= "d" + std::to_string(level);
    write(deep / "f.txt");
  }
  const Json cut = reply("list-directory-files", {(dir / "deep").string()});
  // Folders down to the limit are walked: the top file and one file a level down to it.
  EXPECT_EQ(cut["files"].size(), static_cast<std::size_t>(kMaxListingDepth) + 1) << cut.dump();
  EXPECT_EQ(cut["truncated"], true);
  // The files in the two deepest folders are counted though not listed, so the count has to look
  // below the depth limit.
  EXPECT_EQ(cut["leftOut"], 2);
}

TEST_F(FileChannels, StatExistsAndEnsureDirectory) {
  const fs::path file = write(dir / "f.txt", "12345");
  const Json stat = reply("get-file-stat", {file.string()});
  EXPECT_EQ(stat["size"], 5);
  EXPECT_EQ(stat["isFile"], true);
  EXPECT_EQ(stat["isDirectory"], false);
  // The bound shows that mtime is in milliseconds; a present-day time in seconds, around 1.7
  // billion, would fail it.
  EXPECT_GT(stat["mtime"].get<std::int64_t>(), 1'600'000'000'000);
  EXPECT_EQ(reply("get-file-stat", {dir.path().string()})["isDirectory"], true);
  // A missing path answers null, so the page can tell it apart from a failed call.
  EXPECT_EQ(reply("get-file-stat", {(dir / "none").string()}), nullptr);

  EXPECT_EQ(reply("file:exists", {file.string()}), true);
  EXPECT_EQ(reply("file:exists", {dir.path().string()}), true);
  EXPECT_EQ(reply("file:exists", {"~/"}), false);  // no home expansion here

  // Unlike file:exists, this channel expands "~/", and it creates the missing parents too.
  EXPECT_EQ(reply("ensure-directory", {"~/made/deep"}), (Json{{"success", true}}));
  EXPECT_TRUE(fs::is_directory(*os::home_dir() / "made" / "deep"));
  // A regular file already holds this name, so no folder can be made and the call fails.
  EXPECT_FALSE(invoke("ensure-directory", {file.string()}));
  EXPECT_EQ(failure("open-path", {(dir / "none").string()}), "FILE_NOT_FOUND");
}

// The path comes from the save dialog (here answered as the bridge does); the page's rendering
// wins over the file it names, a cancelled dialog or a missing file writes nothing.
TEST_F(FileChannels, SaveAsWritesWhereTheDialogSays) {
  const fs::path original = write(dir / "photo.png", "file bytes");
  // The data URL and the file carry different bytes, so the saved content shows which source was
  // used.
  const Json both{{"filePath", original.string()},
                  {"dataUrl", "data:image/png;base64,cGFnZSBieXRlcw=="},
                  {"fileName", "photo.png"}};
  const Json file_only{{"filePath", original.string()}, {"dataUrl", ""}};
  struct Case {
    Json given;
    Json answer;  // of the dialog: a path, or null for cancelled
    std::string written;
    std::string suggested;
  };
  // An empty dataUrl counts as none, so the file is copied. A missing fileName suggests
  // "image.png", while an empty one is passed on as it is. In the third case the dialog is
  // answered but the source is missing, so no target appears.
  const Case cases[] = {
      {both, (dir / "out" / "a.png").string(), "page bytes", "photo.png"},
      {file_only, (dir / "out" / "b.png").string(), "file bytes", "image.png"},
      {Json{{"filePath", (dir / "gone.png").string()}, {"fileName", ""}},
       (dir / "out" / "c.png").string(), "<none>", ""},
      {both, nullptr, "<none>", "photo.png"},
  };
  fs::create_directories(dir / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.dump());
    // The answer has to be queued before the call, because the channel asks the dialog while it
    // runs.
    ASSERT_TRUE(shell.queue_dialog_answers(Json::array({c.answer})));
    // The reply is null in every case, so saved, cancelled and missing source look alike to the
    // page.
    EXPECT_EQ(reply("image-preview:save-as", {c.given}), Json(nullptr));
    EXPECT_EQ(shell.save_suggestions().back(), c.suggested);
    if (c.answer.is_string()) {
      const fs::path target = c.answer.get<std::string>();
      EXPECT_EQ(fs::exists(target) ? testing::file_bytes(target) : "<none>", c.written);
    }
  }
  EXPECT_EQ(testing::file_bytes(original), "file bytes");

  ASSERT_TRUE(shell.queue_dialog_answers(Json::array({(dir / "out" / "d.png").string()})));
  EXPECT_EQ(failure("image-preview:save-as", {Json{{"dataUrl", "no comma"}}}), "Invalid data URL");
  ASSERT_TRUE(shell.queue_dialog_answers(Json::array({(dir / "no-folder" / "e.png").string()})));
  // Saving does not create the target's folder, unlike ensure-directory. Only the start of the
  // message is compared, leaving the detail after it free.
  EXPECT_TRUE(failure("image-preview:save-as", {both}).starts_with("File write error: "));
}

}  // namespace
}  // namespace ombrelin::ipc
