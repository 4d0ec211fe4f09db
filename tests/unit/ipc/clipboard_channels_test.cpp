// SPDX-License-Identifier: MIT
#include "ipc/clipboard_channels.h"

#include <gtest/gtest.h>

#include <fstream>

#include "identity_auth/base64.h"
#include "ipc/clipboard_watch.h"
#include "ipc/file_paths.h"
#include "os/images.h"
#include "os/temp_files.h"
#include "unit/ipc/channel_fixture.h"

namespace ombrelin::ipc {
namespace {
namespace fs = std::filesystem;

os::RgbaImage red_pixels(int width, int height) {
  os::RgbaImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i)
    image.pixels += std::string("\xff\x00\x00\xff", 4);
  return image;
}

class ClipboardChannels : public testing::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    OWN_CLIPBOARD_TEXTS.clear();
    OWN_CLIPBOARD_FILES.clear();
  }
  testing::ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
};

TEST_F(ClipboardChannels, TextIsWrittenAndReadAndRememberedAsOurs) {
  EXPECT_EQ(reply("get-clipboard-content"), "");
  EXPECT_EQ(reply("set-clipboard-content", {"a secret"}), (Json{{"success", true}}));
  EXPECT_EQ(shell.clipboard_text(), "a secret");
  EXPECT_EQ(reply("get-clipboard-content"), "a secret");
  EXPECT_TRUE(OWN_CLIPBOARD_TEXTS.contains("a secret"));
  EXPECT_EQ(reply("set-clipboard-content", {42}), (Json{{"success", true}}));
  EXPECT_EQ(shell.clipboard_text(), "");
}

TEST_F(ClipboardChannels, CopyingAFilePutsItsPathOnTheClipboard) {
  EXPECT_EQ(failure("copy-file-to-clipboard", {(dir / "missing").string()}), "FILE_NOT_FOUND");
  EXPECT_EQ(shell.clipboard_files(), std::nullopt);
  const fs::path file = dir / "it's & 100%.txt";
  std::ofstream(file) << "x";
  EXPECT_EQ(reply("copy-file-to-clipboard", {file.string()}), true);
  EXPECT_EQ(shell.clipboard_files(), (std::vector<std::string>{file.string()}));
  EXPECT_TRUE(OWN_CLIPBOARD_FILES.contains(file.string()));
}

TEST_F(ClipboardChannels, FilesOnTheClipboardOrItsImageAsAPngFile) {
  std::ofstream(dir / "a") << "a";
  ASSERT_TRUE(shell.set_clipboard_files({(dir / "gone").string(), (dir / "a").string()}));
  EXPECT_EQ(reply("get-clipboard-files"),
            (Json{{"success", true}, {"filePaths", {(dir / "a").string()}}}));

  ASSERT_TRUE(shell.set_clipboard_text("only text"));
  EXPECT_EQ(reply("get-clipboard-files"), (Json{{"success", false}, {"filePaths", Json::array()}}));

  ASSERT_TRUE(shell.set_clipboard_image(red_pixels(3, 2)));
  const Json answer = reply("get-clipboard-files");
  ASSERT_EQ(answer["filePaths"].size(), 1u);
  const fs::path png_file = answer["filePaths"][0].get<std::string>();
  EXPECT_TRUE(os::is_private_temp_file(png_file));
  EXPECT_TRUE(png_file.filename().string().starts_with("ombrelin-clipboard-"));
  auto png = data_url_bytes(answer["imagePreview"].get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_TRUE(answer["imagePreview"].get<std::string>().starts_with("data:image/png;base64,"));
  auto decoded = os::decode_image(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, red_pixels(3, 2).pixels);
}

TEST_F(ClipboardChannels, OldClipboardImagesArePruned) {
  ASSERT_TRUE(shell.set_clipboard_image(red_pixels(1, 1)));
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

TEST_F(ClipboardChannels, ImageFromADataUrlAndItsErrors) {
  auto png = os::encode_png(red_pixels(2, 2));
  ASSERT_TRUE(png);
  const std::string url = png_data_url(*png);
  EXPECT_EQ(reply("image-preview:copy-clipboard", {Json{{"dataUrl", url}}}), nullptr);
  ASSERT_TRUE(shell.clipboard_image());
  EXPECT_EQ(shell.clipboard_image()->width, 2);

  struct Case {
    std::string data_url;
    std::string starts;
  };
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
  EXPECT_EQ(reply("image-preview:copy-clipboard", {Json{{"filePath", text_file.string()}}}),
            nullptr);
  EXPECT_EQ(shell.clipboard_files(), (std::vector<std::string>{text_file.string()}));

  auto png = os::encode_png(red_pixels(1, 1));
  std::ofstream(dir / "p.png", std::ios::binary) << *png;
  EXPECT_EQ(reply("image-preview:copy-clipboard",
                  {Json{{"filePath", (dir / "p.png").string()}, {"asFile", false}}}),
            nullptr);
  EXPECT_TRUE(shell.clipboard_image());
  EXPECT_EQ(reply("image-preview:copy-clipboard",
                  {Json{{"filePath", (dir / "p.png").string()}, {"asFile", true}}}),
            nullptr);
  EXPECT_EQ(shell.clipboard_files(), (std::vector<std::string>{(dir / "p.png").string()}));
  EXPECT_EQ(reply("image-preview:copy-clipboard", {Json{{"filePath", (dir / "none").string()}}}),
            nullptr);
}

}  // namespace
}  // namespace ombrelin::ipc
