#pragma once
// The application's fixed description, needed before any window opens: who it is, the main
// window's configuration, the content security policy of the pages and the rule that decides
// which windows may use the bridge. All of it is constant; nothing is read at run time.

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/version.h"

namespace vyk::app {

inline constexpr std::string_view kProductName = "Veltrix Download Manager";
// The program's one version (engine/core/version.h, from the project version).
using vyk::kVersion;
inline constexpr std::string_view kIdentifier = "com.veltrix.vyk";

// The pages are served under this scheme and host: "vyk://app/index.html". One origin for every
// window, so all of them share one local storage.
inline constexpr std::string_view kPageScheme = "vyk";
inline constexpr std::string_view kPageOrigin = "vyk://app";

// The one window the shell creates itself; the pages open every other one.
struct MainWindowConfig {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = kProductName;
  int width = 1163;  // logical pixels
  int height = 641;
  int min_width = 860;
  int min_height = 540;
};
inline constexpr MainWindowConfig kMainWindow{};

// The policy of a page whose module scripts are admitted by `script_hashes` ("'sha256-…'").
// The command channel is no network connection, so the pages may open none.
std::string content_security_policy(const std::vector<std::string_view>& script_hashes);

// Whether a window of this label may use the bridge at all (and may be named by a window
// operation): "main", or "dlg-", "props-" or "widget-" followed by anything.
bool window_label_allowed(std::string_view label);

}  // namespace vyk::app
