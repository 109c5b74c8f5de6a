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
inline constexpr std::string_view kNotAFolderText = "download here: not a folder: {}";
// The refusal of a folder the Manager's folder rule refuses (the folder written as a JSON string,
// so a line break shows as "\n"): the socket's reply, the main window's notice and, after
// "download here: ", the log record.
inline constexpr std::string_view kFolderHoldsControlText =
    "cannot use the folder {}: its name holds a line break, a tab or another control character";
inline constexpr std::string_view kFolderNotAbsoluteText =
    "cannot use the folder {}: it is not an absolute path";
inline constexpr std::string_view kDownloadHereText = "download here: {}";
inline constexpr std::string_view kTooManyFoldersText =
    "download here: too many items are waiting; not added: {}";

inline constexpr std::string_view kMenuText = "file manager menu {}";
inline constexpr std::string_view kMenuFailedText = "file manager menu: {}";

}  // namespace vyk::app::browser
