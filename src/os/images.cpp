// SPDX-License-Identifier: MIT
#include "os/images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace ombrelin::os {
namespace {

// Converts between encoded image bytes and plain RGBA pixels, and makes thumbnails, all through
// gdk-pixbuf. Encoding and thumbnails both end in png_bytes, while decoding ends in rgba_of, which
// copies the pixels out so that the result depends on no library object. Library errors become the
// text of a failed Result.
constexpr int kChannels = 4;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, GObjectUnref>;

// Takes ownership of the error and frees it, so the caller must not use it again. Null is accepted
// and gives a generic text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

Result<std::string> png_bytes(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr) == FALSE) {
    return fail(take_error(error));
  }
  // Copied by length, since PNG data contains zero bytes that would end a C string early.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// Straight RGBA rows without the pixbuf's row padding; an image without alpha gains an opaque one.
RgbaImage rgba_of(GdkPixbuf* given) {
  Pixbuf with_alpha(gdk_pixbuf_add_alpha(given, FALSE, 0, 0, 0));
  GdkPixbuf* pixbuf = with_alpha ? with_alpha.get() : given;
  RgbaImage image{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  // The stride may exceed the bytes of a row: with 3 pixels a row holds 12 bytes, yet the next may
  // start later. Each row is therefore copied on its own.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
  const auto row_bytes = static_cast<std::size_t>(image.width) * kChannels;
  image.pixels.resize(row_bytes * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + row_bytes * static_cast<std::size_t>(y),
                rows + static_cast<std::ptrdiff_t>(stride) * y, row_bytes);
  }
  return image;
}

}  // namespace

Result<std::string> encode_png(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0) return fail("the image has no pixels");
  // Widened before multiplying, so that large sides do not overflow int.
  const auto expected =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * kChannels;
  if (image.pixels.size() != expected) {
    return fail("the pixel buffer holds " + std::to_string(image.pixels.size()) + " bytes, not " +
                std::to_string(expected));
  }
  // The pixbuf borrows the pixels and gets no destroy function, so `image` must outlive it; it
  // does, because the PNG is finished before this function returns.
  Pixbuf pixbuf(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(image.pixels.data()),
                                         GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                         image.width * kChannels, nullptr, nullptr));
  if (!pixbuf) return fail("the image is too large");
  return png_bytes(pixbuf.get());
}

Result<RgbaImage> decode_image(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), &error) != FALSE;
  // A loader must be closed before its last reference goes, even after a failed write. The error
  // is passed only when the write succeeded, because a GError that is already set must not be set
  // again.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
  // The loader owns this pixbuf, so rgba_of has to copy the pixels before the loader is released
  // below.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  Result<RgbaImage> outcome = pixbuf != nullptr ? Result<RgbaImage>(rgba_of(pixbuf))
                                                : Result<RgbaImage>(fail(take_error(error)));
  g_object_unref(loader);
  return outcome;
}

ImageSize fit_within(ImageSize size, int box) {
  if (size.width <= 0 || size.height <= 0) return {1, 1};
  // The tighter side decides: 400 x 200 in a box of 100 gives min(0.25, 0.5) = 0.25, hence 100 x
  // 50.
  const double factor = std::min(static_cast<double>(box) / size.width,
                                 static_cast<double>(box) / size.height);
  const auto side = [factor](int length) {
    // A very flat image could round to nothing: 1000 x 2 in a box of 100 gives a height of 0.2,
    // which rounds to 0 and is raised to 1.
    return std::max(1, static_cast<int>(std::lround(length * factor)));
  };
  return {side(size.width), side(size.height)};
}

Result<std::string> thumbnail_png(const std::filesystem::path& image_file, int box) {
  GError* error = nullptr;
  Pixbuf original(gdk_pixbuf_new_from_file(image_file.c_str(), &error));
  if (!original) return fail(take_error(error));
  const ImageSize size = fit_within(
      {gdk_pixbuf_get_width(original.get()), gdk_pixbuf_get_height(original.get())}, box);
  Pixbuf scaled(
      gdk_pixbuf_scale_simple(original.get(), size.width, size.height, GDK_INTERP_TILES));
  if (!scaled) return fail("the image could not be scaled");
  return png_bytes(scaled.get());
}

}  // namespace ombrelin::os
