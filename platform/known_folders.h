#pragma once
// Where the program keeps its state and where the user's downloads go.

#include <filesystem>
#include <optional>
#include <string>

namespace vyk::platform {

// The application identifier, the name of the data folder.
inline constexpr const char* kAppIdentifier = "com.veltrix.vyk";

// The user's home folder: HOME, else the password database; nullopt when neither has one.
std::optional<std::filesystem::path> home_dir();

// The user's base folders of data and configuration: $XDG_DATA_HOME and $XDG_CONFIG_HOME when
// set to an absolute path (any other value is ignored), else ~/.local/share and ~/.config.
// Nullopt when there is no home folder to fall back on.
std::optional<std::filesystem::path> data_home();
std::optional<std::filesystem::path> config_home();

// The application data folder: $XDG_DATA_HOME/com.veltrix.vyk, else
// ~/.local/share/com.veltrix.vyk. Nullopt when there is no home folder to fall back on.
std::optional<std::filesystem::path> app_data_dir();

// The user's Downloads folder: XDG_DOWNLOAD_DIR of the user-dirs configuration
// (${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs), else ~/Downloads.
std::optional<std::filesystem::path> user_downloads_dir();

// The default download folder of a fresh settings record: the home folder (USERPROFILE, else
// HOME, each only when set to valid UTF-8; else ".") with "Downloads" and "Vyk" appended,
// joined with "/". A variable set to the empty text counts as the empty home folder.
std::string default_download_dir();

}  // namespace vyk::platform
