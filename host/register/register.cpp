/*
 * Builds the two manifest texts that let browsers find the native host and puts them where each
 * browser looks. register_native_host gathers the executable, folders and extension ids into a
 * Registration, and write_manifests renders both texts once and walks manifest_places, choosing a
 * text by each place's firefox flag. write_if_changed compares before it replaces, so repeated
 * runs with the same inputs leave the files alone. Errors travel up as text and end in a single
 * log line.
 */
#include "host/register/register.h"

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/core/engine_error.h"
#include "engine/core/json_value.h"
#include "engine/core/json_write.h"
#include "engine/core/log.h"
#include "engine/records/state_files.h"
#include "host/extension_ids.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace vyk::host {
namespace fs = std::filesystem;

namespace {

// The fields both browser families share; the callers add the one that differs, which names the
// extension allowed to connect.
nlohmann::json manifest(const fs::path& executable) {
  return {{"description", kHostDescription},
          {"name", kHostName},
          {"path", executable.string()},
          {"type", "stdio"}};
}

std::string pretty(const nlohmann::json& j) {
  return json::to_json(j, json::Layout::Pretty);
}

// Whether the file holds exactly `bytes`; reads no more than one byte past them.
bool holds_exactly(const fs::path& path, std::string_view bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The one spare byte exposes a longer file: for 10 wanted bytes, a 12-byte file yields 11 and
  // compares unequal, though its first 10 may match.
  std::string current(bytes.size() + 1, '\0');
  in.read(current.data(), static_cast<std::streamsize>(current.size()));
  // gcount is what was really read, so a shorter file shrinks the buffer and differs in length.
  current.resize(static_cast<std::size_t>(in.gcount()));
  return current == bytes;
}

}  // namespace

std::string chromium_manifest(const fs::path& executable, std::string_view extension_id) {
  auto j = manifest(executable);
  // The braces make a JSON array with one string, not a bare string. The origin ends in a slash,
  // unlike the plain id in the Firefox manifest.
  j["allowed_origins"] = {fmt::format("chrome-extension://{}/", extension_id)};
  return pretty(j);
}

std::string firefox_manifest(const fs::path& executable, std::string_view extension_id) {
  auto j = manifest(executable);
  j["allowed_extensions"] = {std::string(extension_id)};
  return pretty(j);
}

std::vector<ManifestPlace> manifest_places(const fs::path& data_dir, const fs::path& home,
                                           const fs::path& config) {
  const std::string file = std::string(kHostName) + ".json";
  // The flag picks the manifest's format. The first two places share a folder, so the Firefox copy
  // needs a file name of its own there; in the browsers' folders both kinds use the same name.
  return {
      {data_dir / "native-messaging" / file, false},
      {data_dir / "native-messaging" / (std::string(kHostName) + ".firefox.json"), true},
      {config / "google-chrome" / "NativeMessagingHosts" / file, false},
      {config / "microsoft-edge" / "NativeMessagingHosts" / file, false},
      {config / "chromium" / "NativeMessagingHosts" / file, false},
      {config / "BraveSoftware" / "Brave-Browser" / "NativeMessagingHosts" / file, false},
      {home / ".mozilla" / "native-messaging-hosts" / file, true},
  };
}

Result<void, std::string> write_if_changed(const fs::path& path, std::string_view bytes) {
  if (holds_exactly(path, bytes)) return {};
  if (auto r = replace_file(path, bytes); !r.ok()) return system_error_text(r.error());
  return {};
}

Result<void, std::string> write_manifests(const Registration& reg) {
  const std::string chromium = chromium_manifest(reg.executable, reg.chromium_extension_id);
  const std::string firefox = firefox_manifest(reg.executable, reg.firefox_extension_id);
  for (const auto& place : manifest_places(reg.data_dir, reg.home, reg.config_home)) {
    // Places written before a failure keep their new text; those after it are not tried. A later
    // run skips the finished ones, as their bytes already match.
    if (auto r = write_if_changed(place.path, place.firefox ? firefox : chromium); !r.ok())
      return r;
  }
  return {};
}

void register_native_host() {
  const auto logger = log::get(log::kBrowser);
  Registration reg;
  if (auto ec = platform::current_executable(reg.executable)) {
    logger->warn(fmt::runtime(kNotRegisteredText), system_error_text(ec));
    return;
  }
  auto data = platform::app_data_dir();
  auto home = platform::home_dir();
  auto config = platform::config_home();
  // All three are required before anything is written, so an unknown folder leaves no partial
  // registration.
  if (!data || !home || !config) {
    logger->warn(fmt::runtime(kNotRegisteredText), "the home folder is unknown");
    return;
  }
  reg.data_dir = *data;
  reg.home = *home;
  reg.config_home = *config;
  reg.chromium_extension_id = std::string(kChromiumExtensionId);
  reg.firefox_extension_id = std::string(kFirefoxExtensionId);
  if (auto r = write_manifests(reg); !r.ok()) {
    logger->warn(fmt::runtime(kNotRegisteredText), r.error());
    return;
  }
  // Counts the two distinct manifests, not the seven places they are written to.
  logger->info(fmt::runtime(kRegisteredText), 2);
}

}  // namespace vyk::host
