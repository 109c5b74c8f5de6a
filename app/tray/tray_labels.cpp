/*
 * Keeps the page's texts behind a lock and repairs and shortens them on lookup, leaving the stored
 * map as sent.
 */
#include "app/tray/tray_labels.h"

#include "engine/core/text.h"

namespace vyk::app::tray {

void TrayLabels::replace(std::map<std::string, std::string> labels) {
  std::map<std::string, std::string, std::less<>> next(std::make_move_iterator(labels.begin()),
                                                       std::make_move_iterator(labels.end()));
  std::lock_guard lock(labels_mutex_);
  // `next` is declared before the lock, so the old map it now holds is freed after the lock is
  // released.
  labels_.swap(next);
}

std::string TrayLabels::label(std::string_view id, std::string_view fallback) const {
  std::string text;
  {
    std::lock_guard lock(labels_mutex_);
    const auto it = labels_.find(id);
    if (it == labels_.end()) return std::string(fallback);
    text = it->second;
  }
  // Texts from a page may still carry bytes that are no UTF-8; count and cut whole characters.
  text = utf8_lossy(text);
  if (trim_unicode_whitespace(text).empty()) return std::string(fallback);
  // Counting code points keeps the cut from splitting a character: 100 two-byte letters come back
  // as 80, in 160 bytes.
  const std::u32string chars = utf8_to_code_points(text);
  if (chars.size() <= kLabelLimit) return text;
  return code_points_to_utf8(std::u32string_view(chars).substr(0, kLabelLimit));
}

}  // namespace vyk::app::tray
