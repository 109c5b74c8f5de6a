#pragma once
// What the command line asks of the program: host mode for a browser, a folder to add downloads
// into (--add-here, from the file manager's folder entry) and a theme file to install. The request
// that hands these to an instance already running is the socket protocol's (host/ipc/instance.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyk::app {

inline constexpr std::string_view kAddHereOption = "--add-here";
// Lets WebKitWebDriver drive the windows; see docs/driving.md.
inline constexpr std::string_view kAutomationOption = "--automation";

struct LaunchArguments {
  std::optional<std::string> add_here;  // the folder after --add-here
  std::optional<std::string> theme;     // a theme file, as typed
};

// A browser starts its native-messaging host with the extension's origin
// ("chrome-extension://…"), "--native-messaging-host" or the Firefox extension's identifier;
// compared exactly. An empty identifier matches nothing.
bool is_host_mode_argument(std::string_view argument, std::string_view firefox_extension_id);

// The folder after the first "--add-here" (white space, then double quotes, trimmed from both
// ends; a "file://" address of this machine turned into its path); none when that argument is
// last or its folder is blank.
std::optional<std::string> find_add_here_dir(const std::vector<std::string>& args);

// The first argument after the program name that, trimmed as above, ends in ".vyk" (any ASCII
// case) and names an existing regular file (links followed); as typed, trimmed.
std::optional<std::string> find_theme_argument(const std::vector<std::string>& args);

}  // namespace vyk::app
