#pragma once
// The log texts and page events of the browser integration, in one place so tests compare them
// exactly. Log target: vyk_lib::browser.

#include <string_view>

namespace vyk::app::browser {

inline constexpr std::string_view kBrowserAddEvent = "vyk://browser-add";
inline constexpr std::string_view kBrowserBatchEvent = "vyk://browser-batch";
// A folder of the file manager's entry that the program cannot take; the payload is the text
// below, which the main window shows.
inline constexpr std::string_view kBrowserRefusedEvent = "vyk://browser-refused";

inline constexpr std::string_view kServerStoppedText =
    "browser integration: IPC server stopped: {}";
inline constexpr std::string_view kLinkFromBrowserText =
    "browser integration: link from the browser: {}";
inline constexpr std::string_view kBatchAddedText =
    "browser integration: {} links added from the browser, {} failed";
inline constexpr std::string_view kAllPlacesBusyText =
    "browser integration: {} connections are open, each carrying out a request; a new one waits "
    "for a place";
inline constexpr std::string_view kIdleConnectionClosedText =
    "browser integration: {} connections are open; the one idle longest was closed for a new one";
inline constexpr std::string_view kPeersRefusedText =
    "browser integration: refused a connection from another user";
// The refusals of "download here" (the folder written as a JSON string, so a line break shows as
// "\n"): the socket's reply, which a second start prints, the main window's notice and, after
// "download here: ", the log record. A path that is no folder logs kNotAFolderText instead.
inline constexpr std::string_view kFolderHoldsControlText =
    "cannot use the folder {}: its name holds a line break, a tab or another control character";
inline constexpr std::string_view kFolderNotAbsoluteText =
    "cannot use the folder {}: it is not an absolute path";
inline constexpr std::string_view kNoSuchFolderText =
    "cannot use the folder {}: there is no such folder";
// With the bound on waiting items.
inline constexpr std::string_view kTooManyWaitingText =
    "cannot take the folder {}: {} links and folders are waiting in Vyk already; try again once "
    "fewer wait";
inline constexpr std::string_view kDownloadHereText = "download here: {}";
inline constexpr std::string_view kNotAFolderText = "download here: not a folder: {}";

// The reply to a theme file sent to a program that was set up without theme installs.
inline constexpr std::string_view kNoThemeInstallsText = "this Vyk cannot install theme files";

inline constexpr std::string_view kMenuText = "file manager menu {}";
inline constexpr std::string_view kMenuFailedText = "file manager menu: {}";

}  // namespace vyk::app::browser
