/*
 * Passes page commands on to the Tray, checking icon pixels before use and answering with the
 * error text of the first step that fails.
 */
#include "app/tray/tray_commands.h"

namespace vyk::app::tray {
namespace {

constexpr std::uint32_t kLargestIcon = 256;

// The range test runs first, so the byte count is worked out only for sizes up to 256 and cannot
// overflow; size 2 needs 2 * 2 * 4 = 16 bytes.
bool icon_fits(std::span<const std::uint8_t> rgba, std::uint32_t size) {
  return size >= 1 && size <= kLargestIcon &&
         rgba.size() == static_cast<std::size_t>(size) * size * 4;
}

}  // namespace

CommandResult set_tray_labels(Tray& tray, std::map<std::string, std::string> labels) {
  tray.set_labels(std::move(labels));
  return done();
}

CommandResult widget_to_tray(Tray& tray, const std::string& window, std::string tip,
                             std::span<const std::uint8_t> rgba, std::uint32_t size) {
  if (!window.starts_with("props-")) return std::string(kNotADownloadWindow);
  if (!icon_fits(rgba, size)) return std::string(kBadTrayIcon);
  auto shown =
      tray.show_widget_icon(window, std::move(tip), pixmap_from_rgba(rgba, static_cast<int>(size)));
  if (!shown.ok()) return std::move(shown).error();
  // Hiding comes last, so a refused icon leaves the window on screen.
  auto hidden = tray.hide_window(window);
  if (!hidden.ok()) return std::move(hidden).error();
  return done();
}

CommandResult widget_tray_update(Tray& tray, const std::string& window, std::string tip,
                                 std::span<const std::uint8_t> rgba, std::uint32_t size) {
  // Must precede show_widget_icon, which creates a missing icon: a late update would otherwise
  // bring a removed one back.
  if (!tray.has_widget_icon(window)) return done();
  if (!icon_fits(rgba, size)) return std::string(kBadTrayIcon);
  auto shown =
      tray.show_widget_icon(window, std::move(tip), pixmap_from_rgba(rgba, static_cast<int>(size)));
  if (!shown.ok()) return std::move(shown).error();
  return done();
}

}  // namespace vyk::app::tray
