/*
 * Converts images into the ARGB byte layout panels expect, from encoded bytes or from raw RGBA.
 * Encoded input goes through a gdk-pixbuf loader, is forced to 8-bit RGBA and scaled to each
 * fitting panel size, and each result has its bytes reordered; raw input needs the reordering
 * alone. Failures in decoding or scaling come back as text.
 */
#include "app/tray/icon_pixmap.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/tray/glib_ptr.h"

namespace vyk::app::tray {
namespace {

IconPixmap from_pixbuf(GdkPixbuf* pixbuf) {
  // Every pixbuf here has 8-bit RGBA samples: the decoder's output gets an alpha channel first.
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  IconPixmap out{width, height, std::string(static_cast<std::size_t>(width) * height * 4, '\0')};
  char* dst = out.argb.data();
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so each one starts at a multiple of the stride rather than of width
    // times 4.
    const guint8* src = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, src += 4, dst += 4) {
      // For example, the RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
      dst[0] = static_cast<char>(src[3]);
      dst[1] = static_cast<char>(src[0]);
      dst[2] = static_cast<char>(src[1]);
      dst[3] = static_cast<char>(src[2]);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<IconPixmap>, std::string> pixmaps_from_png(std::string_view bytes) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GErrorOut err;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), err.out());
  // Close in every case: a loader dropped unclosed complains on standard error.
  GErrorOut close_err;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), close_err.out());
  if (!written) return std::string(err->message);
  if (!closed) return std::string(close_err->message);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (decoded == nullptr) return std::string("the image could not be decoded");

  // Gives opaque images an alpha channel; FALSE means that no colour is turned transparent.
  GObjectPtr<GdkPixbuf> image(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!image || gdk_pixbuf_get_bits_per_sample(image.get()) != 8 ||
      gdk_pixbuf_get_n_channels(image.get()) != 4)
    return std::string("the image has an unsupported pixel format");

  const int width = gdk_pixbuf_get_width(image.get());
  const int height = gdk_pixbuf_get_height(image.get());
  const int longest = std::max(width, height);
  std::vector<IconPixmap> out;
  // The sizes ascend, so the first one not below the longest side ends the loop. A 48 by 24 image
  // is scaled for 16, 22, 24 and 32 and then added unscaled after the loop; a 256-pixel one gets
  // all six sizes and no original.
  for (const int side : kPanelSizes) {
    if (side >= longest) break;
    const auto scaled_side = [&](int n) {
      // At least one pixel a side: for side 16, a 300 by 4 image gives 16 by 1, since 4 * 16 / 300
      // rounds to 0.
      return std::max(1, static_cast<int>(std::lround(static_cast<double>(n) * side / longest)));
    };
    GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(image.get(), scaled_side(width),
                                                         scaled_side(height), GDK_INTERP_HYPER));
    if (!scaled) return std::string("the image could not be scaled");
    out.push_back(from_pixbuf(scaled.get()));
  }
  if (longest <= kPanelSizes.back()) out.push_back(from_pixbuf(image.get()));
  return out;
}

IconPixmap pixmap_from_rgba(std::span<const std::uint8_t> rgba, int size) {
  assert(size >= 0 && rgba.size() == static_cast<std::size_t>(size) * size * 4);
  IconPixmap out{size, size, std::string(rgba.size(), '\0')};
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out.argb[i] = static_cast<char>(rgba[i + 3]);
    out.argb[i + 1] = static_cast<char>(rgba[i]);
    out.argb[i + 2] = static_cast<char>(rgba[i + 1]);
    out.argb[i + 3] = static_cast<char>(rgba[i + 2]);
  }
  return out;
}

}  // namespace vyk::app::tray
