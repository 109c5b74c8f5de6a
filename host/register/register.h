#pragma once
// Registration of the native-messaging host: the browsers start a host only when they find a
// manifest naming it in their per-user folder. At every start of the application the two manifests
// (Chromium family and Firefox), both naming the running executable as host "com.veltrix.vyk", are
// kept under the data folder and copied into each browser's folder, each file written only when
// its bytes differ, so an unchanged installation touches nothing.
//
// Runs on a short-lived thread of its own; its outcome is only logged (target vyk_lib::browser).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"

namespace vyk::host {

inline constexpr std::string_view kHostName = "com.veltrix.vyk";
inline constexpr std::string_view kHostDescription = "Veltrix Download Manager integration module";
inline constexpr std::string_view kRegisteredText =
    "browser integration: native host registered ({} manifests)";
inline constexpr std::string_view kNotRegisteredText =
    "browser integration: could not register native host: {}";

// The manifests' text: two-space indentation, keys sorted, no final line feed.
std::string chromium_manifest(const std::filesystem::path& executable,
                              std::string_view extension_id);
std::string firefox_manifest(const std::filesystem::path& executable,
                             std::string_view extension_id);

// Where one manifest goes, and which of the two it is.
struct ManifestPlace {
  std::filesystem::path path;
  bool firefox = false;
};
// The data folder's own two copies first, then Chrome, Edge, Chromium, Brave and Firefox, in
// that order. The Chromium family keeps its folders in the configuration folder (`config_home`:
// $XDG_CONFIG_HOME, else ~/.config), Firefox in ~/.mozilla whatever XDG_CONFIG_HOME says.
std::vector<ManifestPlace> manifest_places(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& home,
                                           const std::filesystem::path& config_home);

// Replaces `path` with `bytes` (creating its folders) unless it already holds exactly them.
Result<void, std::string> write_if_changed(const std::filesystem::path& path,
                                           std::string_view bytes);

struct Registration {
  std::filesystem::path executable;
  std::filesystem::path data_dir;
  std::filesystem::path home;
  std::filesystem::path config_home;
  std::string chromium_extension_id;
  std::string firefox_extension_id;
};

// Writes every manifest; stops at the first failure and returns its text.
Result<void, std::string> write_manifests(const Registration& registration);

// The body of the registration thread: the running executable, the application data folder, the
// home and configuration folders and the build's extension ids; logs the outcome.
void register_native_host();

}  // namespace vyk::host
