/*
 * Works out per-user folders from environment variables, falling back on the home folder and, for
 * that, on the password database. The data and configuration folders build on the home folder, and
 * the Downloads lookup reads user-dirs.dirs in the configuration folder. Nothing is created or
 * checked for existence here. The default download folder is separate: it joins plain text and
 * does not use the other lookups.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace vyk::platform {
namespace {

// An XDG base folder variable counts only when set to an absolute path.
std::optional<std::filesystem::path> xdg_base(const char* name) {
  auto v = env_var(name);
  if (!v || (*v)[0] != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

// The value of a `NAME="..."` line of user-dirs.dirs: "$HOME/..." or an absolute path, with
// backslash escapes. Nullopt for any other form.
std::optional<std::filesystem::path> parse_user_dir_value(std::string_view v,
                                                          const std::filesystem::path& home) {
  if (v.size() < 2 || v.front() != '"') return std::nullopt;
  std::string raw;
  bool closed = false;
  for (std::size_t i = 1; i < v.size(); ++i) {
    // A backslash makes the next character literal, so \" adds a quote instead of ending the
    // value.
    if (v[i] == '\\' && i + 1 < v.size()) {
      raw += v[++i];
    } else if (v[i] == '"') {
      closed = true;
      break;
    } else {
      raw += v[i];
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  // The name must end right after $HOME: "$HOME/x" passes, while "$HOMEX/x" fails here and, not
  // starting with "/", is rejected below.
  if (raw.rfind(kHome, 0) == 0 && (raw.size() == kHome.size() || raw[kHome.size()] == '/')) {
    // The slashes must go, since joining an absolute path replaces the left side: home / "/Music"
    // would be "/Music".
    std::string rest = raw.substr(kHome.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? home : home / rest;
  }
  if (!raw.empty() && raw.front() == '/') return std::filesystem::path(raw);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_var("HOME")) return std::filesystem::path(*home);
  // Holds the strings `pw` points to, so the folder is copied into a path before the function
  // returns.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
  if (auto base = xdg_base("XDG_DATA_HOME")) return base;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<std::filesystem::path> config_home() {
  if (auto base = xdg_base("XDG_CONFIG_HOME")) return base;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> app_data_dir() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> user_downloads_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // Dereferencing is sound because a home folder was found above, which is all config_home needs.
  // A file that cannot be opened just ends the loop at once.
  std::ifstream in(*config_home() / "user-dirs.dirs");
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
    if (l.rfind(kKey, 0) != 0) continue;
    l.remove_prefix(kKey.size());
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // Also drops longer names that begin with the key: XDG_DOWNLOAD_DIRS leaves "S=...", which has
    // no "=" in front.
    if (l.empty() || l.front() != '=') continue;
    l.remove_prefix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // The last valid assignment wins, as when the file is sourced by a shell.
    if (auto p = parse_user_dir_value(l, *home)) found = std::move(p);
  }
  return found ? *found : *home / "Downloads";
}

std::string default_download_dir() {
  std::string dir = utf8_env_var("USERPROFILE").value_or(utf8_env_var("HOME").value_or("."));
  // "/home/a" and "/home/a/" both give "/home/a/Downloads/Vyk"; an empty home gives the relative
  // "Downloads/Vyk".
  for (const char* part : {"Downloads", "Vyk"}) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += part;
  }
  return dir;
}

}  // namespace vyk::platform
