#pragma once
// The shell's own error texts, as the pages receive them (a page shows them unchanged).

#include <string>
#include <string_view>

namespace vyk::app::shell::texts {

inline std::string unknown_command(std::string_view name) {
  return "unknown command: " + std::string(name);
}
inline constexpr std::string_view kBadMessage = "the shell could not read this call";
inline constexpr std::string_view kNotAllowed = "this window may not use the desktop shell";
inline std::string label_not_allowed(std::string_view label) {
  return "no window may be labelled \"" + std::string(label) + "\"";
}
inline std::string window_not_found(std::string_view label) {
  return "there is no window \"" + std::string(label) + "\"";
}
inline std::string window_exists(std::string_view label) {
  return "a window \"" + std::string(label) + "\" is already open";
}
inline std::string unknown_window_operation(std::string_view action) {
  return "unknown window operation: " + std::string(action);
}
inline constexpr std::string_view kNoClipboardText = "the clipboard holds no text";
inline constexpr std::string_view kDragNotStarted = "the drag could not start";
inline constexpr std::string_view kCommandFailed = "the command failed unexpectedly";

}  // namespace vyk::app::shell::texts
