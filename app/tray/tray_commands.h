#pragma once
// The bodies of the page commands that reach the tray. The command table reads and checks the
// JSON arguments (a wrong type is its invalid-arguments error) and hands them over typed, with the
// label of the calling window; each body answers once, on the main thread, with null or the error
// text the page shows.

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "app/core/command.h"
#include "app/tray/tray.h"

namespace vyk::app::tray {

inline constexpr std::string_view kNotADownloadWindow = "not a download window";
inline constexpr std::string_view kBadTrayIcon = "bad tray icon";

// `labels`: item id (or "tooltip") to text. Replaces the labels whole, sets the tooltip and
// rebuilds the menu; answers null.
CommandResult set_tray_labels(Tray& tray, std::map<std::string, std::string> labels);

// A Properties window shrinks into a tray icon of its own ("tray-" and its label) showing `rgba`
// (size × size pixels, 4 bytes each) with the tooltip `tip`, and is hidden. Refused for other
// windows ("not a download window"), for a wrong image ("bad tray icon"), and when there is no
// tray, so that the page minimises the window instead.
CommandResult widget_to_tray(Tray& tray, const std::string& window, std::string tip,
                             std::span<const std::uint8_t> rgba, std::uint32_t size);

// Follows a Properties window's progress on its icon; answers null without doing anything while
// the window has none.
CommandResult widget_tray_update(Tray& tray, const std::string& window, std::string tip,
                                 std::span<const std::uint8_t> rgba, std::uint32_t size);

}  // namespace vyk::app::tray
