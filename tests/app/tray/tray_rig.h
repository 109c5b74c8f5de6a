#pragma once
// What the tray's tests share: the test thread runs the default main context (as the shell's main
// thread does), a client connection of its own reads and clicks the icons as a panel would, a real
// Manager runs on a temporary folder, and the shell is a RecordingAppHandle plus recorded window
// hooks. Every test binary runs inside `dbus-run-session`.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "app/tray/glib_ptr.h"
#include "app/tray/icon_pixmap.h"
#include "app/tray/tray.h"
#include "engine/manager/manager.h"
#include "tests/support/recording_app_handle.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/temp_dir.h"

namespace vyk::test::tray {

using namespace std::chrono_literals;
using app::tray::GObjectPtr;
using app::tray::GVariantPtr;
using app::tray::IconPixmap;

// Runs the default main context until `done` holds; false when `timeout` (of an idle machine,
// stretched by the load: tests/support/patience.h) passed first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

// The bytes of a PNG of `side` × `side` pixels, every one of the colour 0xRRGGBBAA.
std::string solid_png(std::uint32_t rgba, int side = 64);
// The four bytes a pixmap holds for that colour: alpha, red, green, blue.
std::string argb_bytes(std::uint32_t rgba);
// The RGBA bytes a page sends for a `side` × `side` square of that colour.
std::vector<std::uint8_t> solid_rgba(std::uint32_t rgba, int side);

// The eight application icons of the pages, as the shell embeds them.
std::array<std::string, 8> brand_icons();

// One entry of a dbusmenu layout as a panel reads it.
struct MenuRow {
  std::string type;  // "separator" or "" (a standard item)
  std::string label;
  std::string toggle_type;  // "checkmark" or ""
  int toggle_state = -1;    // 0 or 1 for a check item, else -1
  std::int32_t id = 0;      // dbusmenu's id, for Event

  bool operator==(const MenuRow& o) const {
    return type == o.type && label == o.label && toggle_type == o.toggle_type &&
           toggle_state == o.toggle_state;
  }
  friend std::ostream& operator<<(std::ostream& os, const MenuRow& r) {
    return os << "{" << r.type << "|" << r.label << "|" << r.toggle_type << "|" << r.toggle_state
              << "}";
  }
};

// A panel's view of the bus: calls answered while the default main context runs.
class Panel {
 public:
  Panel();
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // A method call and its reply (null and a test failure when it failed).
  GVariantPtr call(const std::string& bus, const std::string& path, const char* interface,
                   const char* method, GVariant* parameters);
  // The error text of a call that is expected to fail, or "" when it succeeded.
  std::string call_error(const std::string& bus, const std::string& path, const char* interface,
                         const char* method, GVariant* parameters);

  GVariantPtr property(const StatusNotifierWatcher::Item& item, const char* name);
  std::string string_property(const StatusNotifierWatcher::Item& item, const char* name);
  std::vector<IconPixmap> icon(const StatusNotifierWatcher::Item& item);
  // The title of the ToolTip property.
  std::string tooltip(const StatusNotifierWatcher::Item& item);
  void activate(const StatusNotifierWatcher::Item& item, const char* method = "Activate");

  std::vector<MenuRow> menu(const StatusNotifierWatcher::Item& item);
  // Sends "clicked" for the menu row whose label is `label`.
  void click(const StatusNotifierWatcher::Item& item, const std::string& label);

  // How many times `signal` ("Interface.Member", or a bare member of the item's interface) came
  // from `item`'s connection since the Panel started, after pumping until the count reaches
  // `at_least` or the deadline.
  int signals(const StatusNotifierWatcher::Item& item, const std::string& signal, int at_least = 0);

 private:
  GObjectPtr<GDBusConnection> connection_;
  struct Seen {
    std::string sender;
    std::string signal;
  };
  std::shared_ptr<std::vector<Seen>> seen_ = std::make_shared<std::vector<Seen>>();
  guint subscription_ = 0;
};

// The windows as the shell would hook them: what was shown and hidden, and a hide that can fail.
struct RecordedWindows {
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
  std::optional<std::string> hide_error;

  app::tray::WindowHooks hooks();
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A Manager on a fresh folder; `settings` is the inside of settings.json's object.
  std::shared_ptr<Manager> start_manager(const std::string& settings = "");
  // The tray on the current Manager (if any) with `icons` (the real ones by default), in `tray`.
  [[nodiscard]] bool make_tray(std::optional<std::array<std::string, 8>> icons = std::nullopt);
  void start_watcher(StatusNotifierWatcher::Options options = {});
  // The watcher's item for the application's icon (the first one it took).
  StatusNotifierWatcher::Item tray_item();
  // The one item whose Id is `id`, once the watcher holds it.
  std::optional<StatusNotifierWatcher::Item> item_with_id(const std::string& id);

  RecordingAppHandle app;
  RecordedWindows windows;
  std::unique_ptr<StatusNotifierWatcher> watcher;
  std::shared_ptr<Manager> manager;
  std::unique_ptr<app::tray::Tray> tray;
  std::unique_ptr<Panel> panel;

 private:
  std::unique_ptr<TempDir> data_;
};

}  // namespace vyk::test::tray
