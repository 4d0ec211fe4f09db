// SPDX-License-Identifier: MIT
#include "ipc/clipboard_channels.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "identity_auth/base64.h"
#include "ipc/clipboard_watch.h"
#include "ipc/file_paths.h"
#include "os/images.h"
#include "os/temp_files.h"
#include "unit/file_transfer/fake_receiver.h"
#include "unit/ipc/channel_fixture.h"

namespace ombrelin::ipc {
namespace {
namespace fs = std::filesystem;

// Drives the clipboard channels through reply() and failure() and compares the result with what
// the shell's clipboard then holds, or fills that clipboard directly and reads it back through a
// channel. Text and file copies are also looked up in OWN_CLIPBOARD_TEXTS and OWN_CLIPBOARD_FILES,
// which outlive a single test, so the fixture empties both before each one. An image on the
// clipboard is handed out as a temporary PNG file; two tests check how many of these files stay
// and that one being sent is spared. The images are plain opaque red, four bytes to a pixel, so a
// decoded copy can be compared byte for byte.
os::RgbaImage red_pixels(int width, int height) {
  os::RgbaImage image{width, height, {}};
  // The length 4 is given because the literal holds zero bytes: without it the string would end
  // after \xff. A 3 by 2 image takes 6 rounds and gets 24 bytes.
  for (int i = 0; i < width * height; ++i)
    image.pixels += std::string("\xff\x00\x00\xff", 4);
  return image;
}

class ClipboardChannels : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    // A text recorded by an earlier test in the same process would satisfy a contains() check here
    // without the channel having done anything.
    OWN_CLIPBOARD_TEXTS.clear();
    OWN_CLIPBOARD_FILES.clear();
  }
  // As a member initialiser this takes effect before SetUp() runs; `dir` comes from a base class,
  // so it is already built.
  testing::ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
};

TEST_F(ClipboardChannels, TextIsWrittenAndReadAndRememberedAsOurs) {
  // An empty clipboard is an empty string to the page, not a failure.
  EXPECT_EQ(reply("get-clipboard-content"), "");
  EXPECT_EQ(reply("set-clipboard-content", {"a secret"}), (Json{{"success", true}}));
  EXPECT_EQ(shell.clipboard_text(), "a secret");
  EXPECT_EQ(reply("get-clipboard-content"), "a secret");
  EXPECT_TRUE(OWN_CLIPBOARD_TEXTS.contains("a secret"));
  // A number is not text: the call still succeeds, but it writes an empty text over "a secret".
  EXPECT_EQ(reply("set-clipboard-content", {42}), (Json{{"success", true}}));
  EXPECT_EQ(shell.clipboard_text(), "");
}

TEST_F(ClipboardChannels, CopyingAFilePutsItsPathOnTheClipboard) {
  EXPECT_EQ(failure("copy-file-to-clipboard", {(dir / "missing").string()}), "FILE_NOT_FOUND");
  // Null means that no file list was put there at all: the missing file is refused before the
  // clipboard is touched.
  EXPECT_EQ(shell.clipboard_files(), std::nullopt);
  // The name holds a quote, spaces, an ampersand and a percent sign, so quoting or
  // percent-encoding left in the path would show in the comparison below.
  const fs::path file = dir / "it's & 100%.txt";
  std::ofstream(file) << "x";
  EXPECT_EQ(reply("copy-file-to-clipboard", {file.string()}), true);
  EXPECT_EQ(shell.clipboard_files(), (std::vector<std::string>{file.string()}));
  // The clipboard watch skips files in this set, so the program's own copy is not reported as
  // news.
  EXPECT_TRUE(OWN_CLIPBOARD_FILES.contains(file.string()));

  // A folder is no file: the call fails and the clipboard keeps what it held.
  fs::create_directories(dir / "a folder");
  EXPECT_EQ(failure("copy-file-to-clipboard", {(dir / "a folder").string()}),
            "not a regular file: " + (dir / "a folder").string());
  EXPECT_EQ(shell.clipboard_files(), (std::vector<std::string>{file.string()}));
}

TEST_F(ClipboardChannels, CopyingAsAFileWhatIsNotThereFailsAndReadErrorsNameTheirCause) {
  const Json missing = {{"filePath", (dir / "missing.png").string()}, {"asFile", true}};
  EXPECT_EQ(failure("image-preview:copy-clipboard", {missing}), "FILE_NOT_FOUND");
  EXPECT_EQ(shell.clipboard_files(), std::nullopt);
  EXPECT_FALSE(OWN_CLIPBOARD_FILES.contains((dir / "missing.png").string()));

  // Without "asFile" the channel reads the file's bytes, so the system's own reason for the failed
  // read ends up in the error text.
  fs::create_directories(dir / "folder.png");
  EXPECT_EQ(failure("image-preview:copy-clipboard", {Json{{"filePath", (dir / "folder.png").string()}}}),
            "File read error: Is a directory");
  if (::geteuid() != 0) {  // root reads every file
    const fs::path locked = dir / "locked.png";
    std::ofstream(locked) << "x";
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(failure("image-preview:copy-clipboard", {Json{{"filePath", locked.string()}}}),
              "File read error: Permission denied");
  }
}

TEST_F(ClipboardChannels, FilesOnTheClipboardOrItsImageAsAPngFile) {
  std::ofstream(dir / "a") << "a";
  // The first path does not exist; it is dropped from the reply, and the remaining one still makes
  // the call a success.
  ASSERT_TRUE(shell.set_clipboard_files({(dir / "gone").string(), (dir / "a").string()}));
  EXPECT_EQ(reply("get-clipboard-files"),
            (Json{{"success", true}, {"filePaths", {(dir / "a").string()}}}));

  // With neither files nor an image the reply is an ordinary one with "success" false and an empty
  // list, so reply() is used here and not failure().
  ASSERT_TRUE(shell.set_clipboard_text("only text"));
  EXPECT_EQ(reply("get-clipboard-files"), (Json{{"success", false}, {"filePaths", Json::array()}}));

  ASSERT_TRUE(shell.set_clipboard_image(red_pixels(3, 2)));
  const Json answer = reply("get-clipboard-files");
  ASSERT_EQ(answer["filePaths"].size(), 1u);
  const fs::path png_file = answer["filePaths"][0].get<std::string>();
  EXPECT_TRUE(os::is_private_temp_file(png_file));
  // Pruning goes by this prefix, as the next test shows.
  EXPECT_TRUE(png_file.filename().string().starts_with("ombrelin-clipboard-"));
  auto png = data_url_bytes(answer["imagePreview"].get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_TRUE(answer["imagePreview"].get<std::string>().starts_with("data:image/png;base64,"));
  // The pixels are compared after decoding, because PNG bytes may differ between encoders while
  // the image is the same.
  auto decoded = os::decode_image(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, red_pixels(3, 2).pixels);
}

TEST_F(ClipboardChannels, OldClipboardImagesArePruned) {
  ASSERT_TRUE(shell.set_clipboard_image(red_pixels(1, 1)));
  // Three more than the limit, and the channel call adds one itself: kKeptClipboardImages + 4
  // files before pruning, of which the limit must remain.
  for (std::size_t i = 0; i < kKeptClipboardImages + 3; ++i) {
    ASSERT_TRUE(os::write_private_temp_file("ombrelin-clipboard-" + std::to_string(i) + ".png",
                                            "old"));
  }
  (void)reply("get-clipboard-files");
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(*os::private_temp_dir()))
    kept += entry.path().filename().string().starts_with("ombrelin-clipboard-") ? 1U : 0U;
  EXPECT_EQ(kept, kKeptClipboardImages);
}

TEST_F(ClipboardChannels, AnImageASendStillReadsOutlivesTheNewerOnes) {
  ASSERT_TRUE(shell.set_clipboard_image(red_pixels(1, 1)));
  const fs::path first = reply("get-clipboard-files")["filePaths"][0].get<std::string>();
  // Set an hour back, the first image is clearly the oldest and so the first choice for pruning;
  // without this, files written within moments of each other could have equal times.
  fs::last_write_time(first, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Two flags, so that a receiver that was never asked can be told from an image that was deleted
  // too early.
  bool kept_while_sent = false;
  bool pasted = false;
  // While the image is on its way, the user pastes more than ten newer images.
  testing::FakeReceiver receiver([&](const testing::ReceivedRequest&) -> std::optional<std::string> {
    // The receiver may be asked more than once in a transfer; the newer images are pasted only at
    // the first request.
    if (pasted) return std::nullopt;
    pasted = true;
    for (std::size_t i = 0; i < kKeptClipboardImages + 3; ++i) {
      // EXPECT and not ASSERT: the lambda returns a value, and ASSERT works only in functions
      // returning void.
      EXPECT_TRUE(os::write_private_temp_file("ombrelin-clipboard-9" + std::to_string(i) + ".png", "newer"));
    }
    (void)reply("get-clipboard-files");
    // Looked up inside the callback, while the sender is still waiting for this request's answer.
    kept_while_sent = fs::exists(first);
    return std::nullopt;
  });
  const Json sent = reply("send-files", {"127.0.0.1", receiver.port(),
                                         Json::array({first.string()}), Json::array({"id-image"})});
  EXPECT_EQ(sent["success"], true) << sent;
  EXPECT_TRUE(pasted);
  EXPECT_TRUE(kept_while_sent);
  // Sent, it is the oldest and goes with the next image.
  (void)reply("get-clipboard-files");
  EXPECT_FALSE(fs::exists(first));
}

TEST_F(ClipboardChannels, ImageFromADataUrlAndItsErrors) {
  auto png = os::encode_png(red_pixels(2, 2));
  ASSERT_TRUE(png);
  const std::string url = png_data_url(*png);
  // Success is a JSON null on this channel, not an object with "success".
  EXPECT_EQ(reply("image-preview:copy-clipboard", {Json{{"dataUrl", url}}}), nullptr);
  ASSERT_TRUE(shell.clipboard_image());
  EXPECT_EQ(shell.clipboard_image()->width, 2);

  // Just the start of each error is compared, since the rest comes from the decoder.
  struct Case {
    std::string data_url;
    std::string starts;
  };
  // One case for each stage: no comma and so no data part, data that is not base64, and good
  // base64 whose bytes are no image.
  for (const Case& c : {Case{"data:image/png;base64", "Invalid data URL"},
                        Case{"data:image/png;base64,***", "Base64 decode error: "},
                        Case{"data:image/png;base64," + base64_encode(as_bytes("not an image")),
                             "Image load error: "}}) {
    const std::string error =
        failure("image-preview:copy-clipboard", {Json{{"dataUrl", c.data_url}}});
    EXPECT_TRUE(error.starts_with(c.starts)) << c.data_url << " -> " << error;
  }
}

TEST_F(ClipboardChannels, AFileThatIsNoImageIsCopiedAsAFile) {
  const fs::path text_file = dir / "notes.txt";
  std::ofstream(text_file) << "not an image";
  // Without "asFile" the content decides: bytes that do not decode as an image fall back to
  // putting the path on the clipboard.
  EXPECT_EQ(reply("image-preview:copy-clipboard", {Json{{"filePath", text_file.string()}}}),
            nullptr);
  EXPECT_EQ(shell.clipboard_files(), (std::vector<std::string>{text_file.string()}));

  auto png = os::encode_png(red_pixels(1, 1));
  std::ofstream(dir / "p.png", std::ios::binary) << *png;
  EXPECT_EQ(reply("image-preview:copy-clipboard",
                  {Json{{"filePath", (dir / "p.png").string()}, {"asFile", false}}}),
            nullptr);
  EXPECT_TRUE(shell.clipboard_image());
  // The same picture again, now with "asFile" true: the path goes on the clipboard although the
  // bytes would decode.
  EXPECT_EQ(reply("image-preview:copy-clipboard",
                  {Json{{"filePath", (dir / "p.png").string()}, {"asFile", true}}}),
            nullptr);
  EXPECT_EQ(shell.clipboard_files(), (std::vector<std::string>{(dir / "p.png").string()}));
  // Without "asFile" a missing path still replies null, whereas with "asFile" true it fails with
  // FILE_NOT_FOUND.
  EXPECT_EQ(reply("image-preview:copy-clipboard", {Json{{"filePath", (dir / "none").string()}}}),
            nullptr);
}

}  // namespace
}  // namespace ombrelin::ipc
