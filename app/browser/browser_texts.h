#pragma once
// The log texts and page events of the browser integration, in one place so tests compare them
// exactly. Log target: vyk_lib::browser.

#include <string_view>

namespace vyk::app::browser {

inline constexpr std::string_view kBrowserAddEvent = "vyk://browser-add";
inline constexpr std::string_view kBrowserBatchEvent = "vyk://browser-batch";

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
inline constexpr std::string_view kTooManyFoldersText =
    "download here: too many items are waiting; not added: {}";

inline constexpr std::string_view kMenuText = "file manager menu {}";
inline constexpr std::string_view kMenuFailedText = "file manager menu: {}";

}  // namespace vyk::app::browser
