#pragma once
// Tray images as the StatusNotifierItem protocol carries them: ARGB32 pixels, row by row, each
// pixel's four bytes in network order (alpha, red, green, blue), colours not premultiplied.
// Panels pick the pixmap closest to the size they draw, so the application icon is handed over
// at the usual panel sizes rather than once at its full 256 pixels (every panel asks for all of
// them at every icon change).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"

namespace vyk::app::tray {

struct IconPixmap {
  int width = 0;
  int height = 0;
  std::string argb;  // width × height × 4 bytes

  bool operator==(const IconPixmap&) const = default;
};

// The panel sizes an image is scaled down to (never up).
inline constexpr std::array<int, 6> kPanelSizes{16, 22, 24, 32, 48, 64};

// Decodes a PNG (or any image gdk-pixbuf reads) and gives it at every panel size below its own
// longest side, plus the image itself when that side is not above the largest panel size; the
// sides keep their proportion. An error text when the bytes are no image.
Result<std::vector<IconPixmap>, std::string> pixmaps_from_png(std::string_view bytes);

// One square image from RGBA bytes (red, green, blue, alpha per pixel, row by row); `rgba` holds
// exactly size × size × 4 bytes (the caller checks it).
IconPixmap pixmap_from_rgba(std::span<const std::uint8_t> rgba, int size);

}  // namespace vyk::app::tray
