// Properties windows shrunk into tray icons of their own: who may, what the icon shows, how it
// follows the page and how it goes away.

#include "app/tray/tray_commands.h"
#include "tests/app/tray/tray_rig.h"

namespace vyk::test::tray {
namespace {

using app::tray::widget_to_tray;
using app::tray::widget_tray_update;

// Colours are 0xRRGGBBAA with an alpha unlike the other bytes, so a wrong byte order or a
// premultiplied colour shows up. This one becomes 80 ff 00 00 in a pixmap, and kBlue becomes c0 00
// 00 ff.
constexpr std::uint32_t kRed = 0xff000080;
constexpr std::uint32_t kBlue = 0x0000ffc0;

class WidgetIconTest : public TrayTest {
 protected:
  // The watcher starts before the tray, so every test begins with the application's icon
  // registered. Item counts below include it: 1 means no window has an icon.
  void SetUp() override {
    TrayTest::SetUp();
    start_watcher();
    ASSERT_TRUE(make_tray());
  }
  app::CommandResult to_tray(const std::string& window, const std::string& tip,
                             std::uint32_t rgba = kRed) {
    return widget_to_tray(*tray, window, tip, solid_rgba(rgba, 32), 32);
  }
  app::CommandResult update(const std::string& window, const std::string& tip,
                            std::uint32_t rgba = kBlue) {
    return widget_tray_update(*tray, window, tip, solid_rgba(rgba, 32), 32);
  }
  std::optional<StatusNotifierWatcher::Item> props7() { return item_with_id("tray-props-7"); }
};

TEST_F(WidgetIconTest, OnlyPropertiesWindowsGoToTheTray) {
  // The image sent is valid, so the name alone causes the refusal. "xprops-7" shows that the
  // prefix must stand at the start, not just somewhere in the name.
  for (const char* window : {"main", "dlg-add-1", "widget-3", "xprops-7", ""}) {
    const auto answer = to_tray(window, "tip");
    ASSERT_FALSE(answer.ok()) << window;
    EXPECT_EQ(answer.error(), "not a download window") << window;
  }
  EXPECT_EQ(watcher->items().size(), 1u);
  EXPECT_TRUE(windows.hidden.empty());
}

TEST_F(WidgetIconTest, AWrongImageIsRefused) {
  struct Case {
    std::uint32_t size;
    std::size_t bytes;
  };
  // A good image has a side of 1 to 256 and exactly side × side × 4 bytes. Sides 0 and 257 come
  // with matching byte counts, so only the range rejects them. Side 32 needs 4096 bytes and is
  // tried one short and one over; side 16 needs 1024 but gets the buffer of a 32-pixel image.
  for (const Case c : {Case{0, 0}, Case{257, 257u * 257 * 4}, Case{32, 4095}, Case{32, 4097},
                       Case{16, 32u * 32 * 4}}) {
    const std::vector<std::uint8_t> rgba(c.bytes, 0x7f);
    const auto answer = widget_to_tray(*tray, "props-7", "tip", rgba, c.size);
    ASSERT_FALSE(answer.ok()) << c.size << "/" << c.bytes;
    EXPECT_EQ(answer.error(), "bad tray icon");
  }
  EXPECT_EQ(watcher->items().size(), 1u);
  EXPECT_TRUE(windows.hidden.empty());
}

TEST_F(WidgetIconTest, TheSmallestAndLargestImagesAreTaken) {
  for (const std::uint32_t size : {1u, 256u}) {
    // A window name for each size makes each image create an icon instead of changing the previous
    // one.
    const std::string window = "props-" + std::to_string(size);
    const std::vector<std::uint8_t> rgba(std::size_t{size} * size * 4, 0x7f);
    EXPECT_TRUE(widget_to_tray(*tray, window, "tip", rgba, size).ok()) << size;
    ASSERT_TRUE(pump_until([&] { return item_with_id("tray-" + window).has_value(); }));
    const auto icon = panel->icon(*item_with_id("tray-" + window));
    ASSERT_EQ(icon.size(), 1u);
    EXPECT_EQ(icon[0].width, static_cast<int>(size));
  }
}

TEST_F(WidgetIconTest, APropertiesWindowBecomesAnIconOfItsOwn) {
  const auto answer = to_tray("props-7", "37% movie.mkv \u2014 click to show");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value().parse(), nullptr);
  EXPECT_EQ(windows.hidden, std::vector<std::string>{"props-7"});

  ASSERT_EQ(watcher->items().size(), 2u);
  const auto icon = props7();
  ASSERT_TRUE(icon.has_value());
  // Each icon has a bus name of its own, which lets Panel::signals() count one icon's signals by
  // their sender.
  EXPECT_NE(icon->bus_name, tray_item().bus_name);
  EXPECT_EQ(panel->tooltip(*icon), "37% movie.mkv \u2014 click to show");
  EXPECT_EQ(panel->string_property(*icon, "Menu"), "/NO_DBUSMENU");
  const auto pixmaps = panel->icon(*icon);
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].width, 32);
  EXPECT_EQ(pixmaps[0].height, 32);
  // The square has a single colour, so its first pixel is enough to check the conversion from RGBA
  // to ARGB.
  EXPECT_EQ(pixmaps[0].argb.substr(0, 4), argb_bytes(kRed));

  // Sent to the tray again: the same icon changes, the window is hidden again.
  ASSERT_TRUE(to_tray("props-7", "38% movie.mkv", kBlue).ok());
  EXPECT_EQ(watcher->registrations().size(), 2u);
  // The item looked up before the second call still answers, so the bus name a panel holds stays
  // valid across the change.
  EXPECT_EQ(panel->tooltip(*icon), "38% movie.mkv");
  EXPECT_EQ(panel->icon(*icon)[0].argb.substr(0, 4), argb_bytes(kBlue));
  EXPECT_EQ(windows.hidden, (std::vector<std::string>{"props-7", "props-7"}));
}

TEST_F(WidgetIconTest, UpdatesFollowOnlyAnIconThatExists) {
  // An update without an icon succeeds with null and creates nothing, so a page that reports
  // progress after its icon went away gets no error.
  const auto before = update("props-7", "tip");
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before.value().parse(), nullptr);
  EXPECT_EQ(watcher->items().size(), 1u);
  EXPECT_FALSE(tray->has_widget_icon("props-7"));

  ASSERT_TRUE(to_tray("props-7", "1%").ok());
  const auto icon = props7();
  ASSERT_TRUE(icon.has_value());
  const auto answer = update("props-7", "2%", kBlue);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().parse(), nullptr);
  EXPECT_EQ(panel->tooltip(*icon), "2%");
  EXPECT_EQ(panel->icon(*icon)[0].argb.substr(0, 4), argb_bytes(kBlue));
  // The count runs from the Panel's start, so exactly 1 also means that creating the icon sent no
  // such signal. Signals arrive asynchronously, hence the minimum to wait for.
  EXPECT_EQ(panel->signals(*icon, "NewToolTip", 1), 1);
  EXPECT_EQ(panel->signals(*icon, "NewIcon", 1), 1);

  const auto bad = widget_tray_update(*tray, "props-7", "3%", std::vector<std::uint8_t>(10), 32);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "bad tray icon");
  // The new text was fine and only the image was bad: a refused update changes neither, so the
  // image is checked before the tooltip is touched.
  EXPECT_EQ(panel->tooltip(*icon), "2%");
  // Updates never hide the window.
  EXPECT_EQ(windows.hidden.size(), 1u);
}

TEST_F(WidgetIconTest, AClickShowsTheWindowAndRemovesTheIcon) {
  ASSERT_TRUE(to_tray("props-7", "tip").ok());
  const auto icon = props7();
  ASSERT_TRUE(icon.has_value());
  // Only the primary click restores the window; the other two must leave both window and icon
  // alone.
  for (const char* other : {"SecondaryActivate", "ContextMenu"}) panel->activate(*icon, other);
  EXPECT_TRUE(windows.shown.empty());

  panel->activate(*icon);
  EXPECT_EQ(windows.shown, std::vector<std::string>{"props-7"});
  EXPECT_FALSE(tray->has_widget_icon("props-7"));
  // The tray forgets the icon at once, but the watcher learns of it over the bus, so this check
  // has to pump.
  EXPECT_TRUE(pump_until([&] { return watcher->items().size() == 1; }));
  EXPECT_EQ(watcher->items()[0].bus_name, tray_item().bus_name);

  // Sent to the tray again later, it gets a new icon.
  ASSERT_TRUE(to_tray("props-7", "tip").ok());
  EXPECT_TRUE(props7().has_value());
}

TEST_F(WidgetIconTest, AClosedWindowTakesItsIconAlong) {
  ASSERT_TRUE(to_tray("props-7", "tip").ok());
  ASSERT_TRUE(to_tray("props-8", "tip").ok());
  tray->remove_widget_icon("props-7");
  tray->remove_widget_icon("props-9");  // never had one
  // Three icons were registered, so two remain. Waiting for the count first keeps the next lookup
  // from finding the removed item.
  EXPECT_TRUE(pump_until([&] { return watcher->items().size() == 2; }));
  EXPECT_FALSE(props7().has_value());
  EXPECT_TRUE(item_with_id("tray-props-8").has_value());
}

TEST_F(WidgetIconTest, AWindowThatCannotBeHiddenSaysWhy) {
  // Name and image are both valid here, so the failure can only come from the hide hook, and its
  // text must reach the page unchanged.
  windows.hide_error = "the window is gone";
  const auto answer = to_tray("props-7", "tip");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "the window is gone");
}

}  // namespace
}  // namespace vyk::test::tray
