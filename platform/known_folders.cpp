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

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) return false;
    }
    i += len;
  }
  return true;
}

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
  if (raw.rfind(kHome, 0) == 0 && (raw.size() == kHome.size() || raw[kHome.size()] == '/')) {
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
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() {
  if (auto base = xdg_base("XDG_DATA_HOME")) return *base / kAppIdentifier;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / kAppIdentifier;
}

std::optional<std::filesystem::path> user_downloads_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  const auto config = xdg_base("XDG_CONFIG_HOME").value_or(*home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
    if (l.rfind(kKey, 0) != 0) continue;
    l.remove_prefix(kKey.size());
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() != '=') continue;
    l.remove_prefix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // The last valid assignment wins, as when the file is sourced by a shell.
    if (auto p = parse_user_dir_value(l, *home)) found = std::move(p);
  }
  return found ? *found : *home / "Downloads";
}

std::string default_download_dir() {
  auto from = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
  };
  std::string dir = from("USERPROFILE").value_or(from("HOME").value_or("."));
  for (const char* part : {"Downloads", "Vyk"}) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += part;
  }
  return dir;
}

}  // namespace vyk::platform
