// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "state/result.h"

namespace ombrelin::os {

// Pixels 8 bits a channel, RGBA, row by row from the top, with no padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::string pixels;  // width * height * 4 bytes
};

// PNG of colour type RGBA, 8 bits, not interlaced; fails unless `pixels` holds exactly
// width * height * 4 bytes.
Result<std::string> encode_png(const RgbaImage& image);

// Decodes any format the image loaders know (PNG, JPEG, GIF, BMP, WebP, ...).
Result<RgbaImage> decode_image(std::string_view bytes);

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The size that fits `size` within `box` x `box` keeping its proportions (smaller images grow),
// each side rounded and at least 1.
ImageSize fit_within(ImageSize size, int box);

// The image file scaled by `fit_within(box)` with an area-averaging filter, as PNG bytes.
Result<std::string> thumbnail_png(const std::filesystem::path& image_file, int box);

}  // namespace ombrelin::os
