#pragma once
// The texts of the tray: the menu's labels and the tooltip, in the user's language. The page sends
// them with `set_tray_labels`; until then, and for every entry it leaves blank, the built-in
// English text stands. A label is cut after 80 characters (code points, not bytes) so a long
// translation cannot stretch the menu across the screen.
//
// Threading: the map has a lock of its own, held only while one label is looked up or the map is
// replaced, so a command may replace it while the menu is being read.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vyk::app::tray {

// The item ids of the menu, which are also the keys of the labels.
inline constexpr std::string_view kShow = "show";
inline constexpr std::string_view kAdd = "add";
inline constexpr std::string_view kStartAll = "start_all";
inline constexpr std::string_view kPauseAll = "pause_all";
inline constexpr std::string_view kLimiter = "limiter";
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kTooltip = "tooltip";

// The product title: the tray's tooltip at creation and whenever no usable label replaces it.
inline constexpr std::string_view kProductTitle = "Veltrix Download Manager";

inline constexpr std::size_t kLabelLimit = 80;

class TrayLabels {
 public:
  // Replaces the whole map: keys not sent are gone (their items fall back to the built-in text).
  void replace(std::map<std::string, std::string> labels);

  // The entry for `id` as stored (leading and trailing spaces kept) cut after kLabelLimit
  // characters, or `fallback` when there is no entry or it holds only white space.
  std::string label(std::string_view id, std::string_view fallback) const;

 private:
  mutable std::mutex labels_mutex_;
  std::map<std::string, std::string, std::less<>> labels_;  // guarded by labels_mutex_
};

}  // namespace vyk::app::tray
