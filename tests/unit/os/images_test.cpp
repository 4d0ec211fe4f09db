// SPDX-License-Identifier: MIT
#include "os/images.h"

#include <gtest/gtest.h>

#include <fstream>

#include "unit/support/temp_dir.h"

namespace ombrelin::os {
namespace {

// Builds small RGBA images in memory and sends them through encoding, decoding, scaling and
// thumbnailing. The gradient gives neighbouring pixels different values, so swapped rows, columns
// or channels would show in a comparison. The thumbnail test joins the steps by way of a file on
// disk.
RgbaImage gradient(int width, int height) {
  RgbaImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.pixels += static_cast<char>(x * 40);
      image.pixels += static_cast<char>(y * 60);
      image.pixels += static_cast<char>(200);
      image.pixels += static_cast<char>(x == 0 ? 0 : 255);  // a transparent column
    }
  }
  return image;
}

TEST(Images, PngRoundTripKeepsEveryPixel) {
  const RgbaImage image = gradient(5, 3);
  auto png = encode_png(image);
  ASSERT_TRUE(png) << png.error();
  // A PNG starts with one non-text byte followed by these three letters, hence the offset of 1.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  auto decoded = decode_image(*png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 5);
  EXPECT_EQ(decoded->height, 3);
  EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST(Images, PixelBufferOfTheWrongLengthIsRefused) {
  RgbaImage image = gradient(4, 4);
  // 4 x 4 pixels of 4 bytes make 64. This leaves 63, and the two bytes added below make 65, so
  // both a short and a long buffer are tried.
  image.pixels.pop_back();
  EXPECT_FALSE(encode_png(image));
  image.pixels += "xx";
  EXPECT_FALSE(encode_png(image));
  EXPECT_FALSE(encode_png(RgbaImage{0, 0, {}}));
}

TEST(Images, BytesThatAreNoImageDoNotDecode) {
  EXPECT_FALSE(decode_image("plain text, not an image"));
  EXPECT_FALSE(decode_image(""));
}

TEST(Images, FitWithinKeepsProportions) {
  struct Case {
    ImageSize given;
    ImageSize fitted;
  };
  // The longer side becomes 120 and the other follows, rounded: 7x5 gives 5 * 120 / 7 = 85.7, so
  // 86. Smaller images are scaled up, as 60x30 shows, and 1000x1 would give 0.12 but keeps a side
  // of 1.
  for (const Case& c : {Case{{4000, 3000}, {120, 90}}, Case{{3000, 4000}, {90, 120}},
                        Case{{60, 30}, {120, 60}}, Case{{1000, 1}, {120, 1}},
                        Case{{120, 120}, {120, 120}}, Case{{7, 5}, {120, 86}}}) {
    const ImageSize fitted = fit_within(c.given, 120);
    EXPECT_EQ(fitted.width, c.fitted.width) << c.given.width << "x" << c.given.height;
    EXPECT_EQ(fitted.height, c.fitted.height) << c.given.width << "x" << c.given.height;
  }
}

TEST(Images, ThumbnailOfAFileFitsTheBox) {
  testing::TempDir dir;
  auto png = encode_png(gradient(6, 3));
  ASSERT_TRUE(png);
  // The upper-case extension must not keep the file from being read.
  std::ofstream(dir / "photo.PNG", std::ios::binary) << *png;
  auto thumbnail = thumbnail_png(dir / "photo.PNG", 120);
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  auto decoded = decode_image(*thumbnail);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 120);
  EXPECT_EQ(decoded->height, 60);
  EXPECT_FALSE(thumbnail_png(dir / "missing.png", 120));
}

}  // namespace
}  // namespace ombrelin::os
