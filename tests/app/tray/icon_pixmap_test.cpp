// Images as panels read them: sizes, and the byte order of each pixel.

#include <gtest/gtest.h>

#include "app/tray/icon_pixmap.h"
#include "tests/app/tray/tray_rig.h"

namespace vyk::test::tray {
namespace {

using app::tray::pixmap_from_rgba;
using app::tray::pixmaps_from_png;

// Also checks that each buffer holds four bytes for every pixel with no padding: 16 by 16 must
// give 1024 bytes. The later tests rely on this when they take pixels from the buffer's ends.
std::vector<std::pair<int, int>> sizes(const std::vector<IconPixmap>& pixmaps) {
  std::vector<std::pair<int, int>> out;
  for (const auto& p : pixmaps) {
    EXPECT_EQ(p.argb.size(), static_cast<std::size_t>(p.width) * p.height * 4);
    out.emplace_back(p.width, p.height);
  }
  return out;
}

TEST(IconPixmap, TheApplicationIconComesAtEveryPanelSize) {
  for (const auto& png : brand_icons()) {
    auto pixmaps = pixmaps_from_png(png);
    ASSERT_TRUE(pixmaps.ok()) << pixmaps.error();
    EXPECT_EQ(sizes(pixmaps.value()),
              (std::vector<std::pair<int, int>>{
                  {16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
  }
}

// The source is 24 pixels wide, so the list ends at 24, and the larger sizes are left out.
TEST(IconPixmap, ASmallImageIsNeverScaledUp) {
  auto pixmaps = pixmaps_from_png(solid_png(0x11223380, 24));
  ASSERT_TRUE(pixmaps.ok());
  EXPECT_EQ(sizes(pixmaps.value()),
            (std::vector<std::pair<int, int>>{{16, 16}, {22, 22}, {24, 24}}));
}

TEST(IconPixmap, PixelsAreAlphaRedGreenBlueInThatOrder) {
  // Four different channel values, so any other order shows.
  auto pixmaps = pixmaps_from_png(solid_png(0x11223380, 64));
  ASSERT_TRUE(pixmaps.ok());
  // Sizes ascend, so the last entry is the largest, here as large as the source. The width is
  // asserted because the pixel checks below are about this entry.
  const IconPixmap& full = pixmaps.value().back();
  ASSERT_EQ(full.width, 64);
  EXPECT_EQ(full.argb.substr(0, 4), argb_bytes(0x11223380));
  // The last pixel as well as the first, so a conversion that goes wrong further on in the buffer
  // shows.
  EXPECT_EQ(full.argb.substr(full.argb.size() - 4), argb_bytes(0x11223380));

  // The other way in: raw RGBA bytes with a given side, with no PNG to decode.
  const IconPixmap page = pixmap_from_rgba(solid_rgba(0x11223380, 32), 32);
  EXPECT_EQ(page.width, 32);
  EXPECT_EQ(page.height, 32);
  EXPECT_EQ(page.argb.substr(0, 4), argb_bytes(0x11223380));
}

TEST(IconPixmap, AnImageWithoutAlphaIsOpaque) {
  // FALSE means three channels and no alpha, so the decoder has to supply the ff that the expected
  // pixel starts with.
  GObjectPtr<GdkPixbuf> rgb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 16));
  gdk_pixbuf_fill(rgb.get(), 0x102030ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(rgb.get(), &buffer, &size, "png", nullptr, nullptr));
  // The size is passed because PNG data contains zero bytes, at which a plain C string would end.
  // The copy is made before g_free releases the buffer.
  auto pixmaps = pixmaps_from_png(std::string(buffer, size));
  g_free(buffer);
  ASSERT_TRUE(pixmaps.ok());
  EXPECT_EQ(pixmaps.value().back().argb.substr(0, 4), argb_bytes(0x102030ff));
}

TEST(IconPixmap, BytesThatAreNoImageGiveAnError) {
  // Empty, not a PNG, and a PNG cut short. The signature and header chunk take 33 bytes, so 40
  // bytes look like an image at first and end inside the next chunk.
  for (const std::string& bytes :
       {std::string(), std::string("not a png"), solid_png(0x11223380).substr(0, 40)}) {
    auto pixmaps = pixmaps_from_png(bytes);
    EXPECT_FALSE(pixmaps.ok()) << bytes.size() << " bytes";
    // EXPECT_FALSE lets the loop go on, so the error is read only when there is one.
    if (!pixmaps.ok()) {
      EXPECT_NE(pixmaps.error(), "");
    }
  }
}

}  // namespace
}  // namespace vyk::test::tray
