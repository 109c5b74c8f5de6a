/*
 * Gathers themes from two sources, the packages built into the program and the files of the user's
 * folder, and keeps themes it has read in a map by id. Both sources go through read_theme, which
 * turns a refused package into nothing, so listing skips it; install parses directly, because it
 * must tell the user why. Listing, style sheet lookup, install and remove share the map under one
 * mutex, and reading and parsing run outside it except in list. Built-in themes are consulted
 * before the user's, so an installed package cannot take over their ids.
 */
#include "engine/themes/theme_store.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/core/engine_error.h"
#include "engine/core/files.h"
#include "engine/core/text.h"
#include "engine/themes/builtin_packages.h"
#include "engine/themes/package_file.h"
#include "engine/themes/theme_file.h"
#include "engine/themes/validate.h"

namespace vyk::themes {
namespace fs = std::filesystem;

namespace {

std::optional<Theme> read_theme(std::span<const std::uint8_t> bytes) {
  auto theme = parse_theme_file(bytes);
  if (!theme.ok()) return std::nullopt;
  return std::move(theme).value();
}

// A file of the themes folder as a theme. Links are not followed: the folder holds what the
// installer wrote, and a link there could lead the reader anywhere.
std::optional<Theme> read_folder_entry(const fs::path& path) {
  auto bytes = read_package_file(path, Links::Refuse);
  if (!bytes.ok()) return std::nullopt;
  return read_theme(bytes.value());
}

// The folder's entries in the order the system lists them; none when it cannot be listed.
std::vector<fs::path> folder_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code forms keep a missing folder or a failed step from throwing. The paths are
  // collected in full before the caller uses them, so remove does not delete under a live
  // iterator.
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path());
  return out;
}

std::string lower_case(const std::string& text) {
  std::string out;
  // The root locale keeps the order independent of the user's language settings; Turkish rules
  // would lower "I" to a dotless i.
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

std::string builtin_id_text(std::string_view id) {
  return fmt::format("\"{}\" is built into Vyk", id);
}

void write_json(json::Writer& w, const ThemeInfo& info) {
  const Manifest& m = info.manifest;
  w.begin_object();
  w.field("id", m.id);
  w.field("name", m.name);
  w.field("name_fa", m.name_fa);
  w.field("version", m.version);
  w.field("author", m.author);
  w.field("description", m.description);
  w.field("description_fa", m.description_fa);
  w.field("swatch", m.swatch);
  if (m.window) {
    w.key("window");
    w.begin_object();
    w.field("width", m.window->width);
    w.field("height", m.window->height);
    w.field("min_width", m.window->min_width);
    w.field("min_height", m.window->min_height);
    w.end_object();
  }
  w.field("builtin", info.builtin);
  w.end_object();
}

std::vector<Theme> builtin_themes() {
  std::vector<Theme> out;
  for (auto package : builtin_packages()) {
    if (auto theme = read_theme(package)) out.push_back(std::move(*theme));
  }
  return out;
}

bool is_builtin_theme(std::string_view id) {
  const auto themes = builtin_themes();
  return std::any_of(themes.begin(), themes.end(),
                     [&](const Theme& t) { return t.manifest.id == id; });
}

void sort_themes_by_name(std::vector<Theme>& themes) {
  std::vector<std::pair<std::string, Theme>> keyed;
  keyed.reserve(themes.size());
  // The key is made once per theme, not per comparison, and is complete before the theme is moved,
  // since std::move(t) alone moves nothing. "Zebra" and "apple" are compared as "zebra" and
  // "apple", so "apple" comes first.
  for (auto& t : themes) keyed.emplace_back(lower_case(t.manifest.name), std::move(t));
  // std::string compares its bytes as unsigned char, which is UTF-8's code point order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  themes.clear();
  for (auto& [key, t] : keyed) themes.push_back(std::move(t));
}

bool has_theme_extension(const fs::path& path) {
  const std::string ext = path.filename().extension().string();
  // The extension includes its dot, hence four bytes: "a.VYK" passes, while a file named just
  // ".vyk" has no extension and fails.
  return ext.size() == 4 && ascii_iequals(std::string_view(ext).substr(1), "vyk");
}

Themes::Themes(DataDirLookup data_dir) : data_dir_(std::move(data_dir)) {}

Result<fs::path, std::string> Themes::themes_dir() const {
  auto base = data_dir_();
  if (!base.ok()) return std::move(base).error();
  return base.value() / kThemesFolder;
}

std::vector<Theme> Themes::user_themes() const {
  std::vector<Theme> out;
  auto dir = themes_dir();
  if (!dir.ok()) return out;
  for (const auto& path : folder_entries(dir.value())) {
    if (!has_theme_extension(path)) continue;
    if (auto theme = read_folder_entry(path)) out.push_back(std::move(*theme));
  }
  sort_themes_by_name(out);
  return out;
}

std::vector<ListedTheme> Themes::list() {
  // The mutex is not recursive, so nothing called below may lock it; that is why take writes the
  // map itself instead of calling cache().
  std::lock_guard lock(cache_mutex_);
  std::vector<ListedTheme> out;
  auto take = [&](Theme theme, bool builtin) {
    const bool taken = std::any_of(out.begin(), out.end(), [&](const ListedTheme& l) {
      return l.theme.manifest.id == theme.manifest.id;
    });
    if (taken) return;
    // Copied into the map before the move below empties it. A theme whose id is already taken
    // returns earlier, so it cannot overwrite the entry of the one listed.
    cache_.insert_or_assign(theme.manifest.id, theme);
    out.push_back({std::move(theme), builtin});
  };
  for (auto& theme : builtin_themes()) take(std::move(theme), true);
  for (auto& theme : user_themes()) take(std::move(theme), false);
  return out;
}

std::string Themes::css(std::string_view id) {
  {
    // Released before the lookup, because parsing is slow and cache() locks the same mutex. Two
    // threads that miss together both parse, and the later insert replaces the earlier.
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(std::string(id)); it != cache_.end()) return it->second.css;
  }
  std::optional<Theme> found;
  for (auto& theme : builtin_themes()) {
    if (theme.manifest.id == id) {
      found = std::move(theme);
      break;
    }
  }
  if (!found) {
    for (auto& theme : user_themes()) {
      if (theme.manifest.id == id) {
        found = std::move(theme);
        break;
      }
    }
  }
  if (!found) return "";
  cache(*found);
  return found->css;
}

Result<Theme, std::string> Themes::install(const fs::path& path) {
  if (!has_theme_extension(path)) return std::string(kChooseThemeFileText);
  auto bytes = read_package_file(path, Links::Follow);
  if (!bytes.ok()) return std::move(bytes).error();
  auto parsed = parse_theme_file(bytes.value());
  if (!parsed.ok()) return theme_error_text(parsed.error());
  Theme theme = std::move(parsed).value();
  // Refers into theme, so theme must not be moved from before the last use of id.
  const std::string& id = theme.manifest.id;
  if (is_builtin_theme(id)) return builtin_id_text(id);
  // The reader already refused any other id; checked again because the id names a file.
  if (!is_valid_theme_id(id)) return std::string(kIdRuleText);

  auto dir = themes_dir();
  if (!dir.ok()) return std::move(dir).error();
  // Inside the data folder: a folder made here is the user's alone, as the data folder is.
  if (auto made = create_private_dir(dir.value()); !made.ok()) {
    return system_error_text(made.error());
  }
  // Through a sibling file and a rename, so a crash never leaves half a package under the id.
  auto written = write_file_atomic(dir.value() / (id + ".vyk"), bytes.value(),
                                   {.mode = 0644, .sync = SyncFolder::No});
  if (!written.ok()) return system_error_text(written.error());
  // Done only after the write succeeded, so a failed install leaves the map as it was.
  cache(theme);
  return theme;
}

Result<void, std::string> Themes::remove(std::string_view id) {
  if (is_builtin_theme(id)) return std::string(kBuiltinNotRemovableText);
  auto dir = themes_dir();
  if (!dir.ok()) return std::move(dir).error();
  for (const auto& path : folder_entries(dir.value())) {
    auto theme = read_folder_entry(path);
    if (!theme || theme->manifest.id != id) continue;
    std::error_code ec;
    // A file that is already gone makes fs::remove return false with no error, which counts as
    // deleted.
    if (!fs::remove(path, ec) && ec) return system_error_text(ec);
  }
  // Also reached when no file held the id, so removing an unknown id succeeds.
  std::lock_guard lock(cache_mutex_);
  cache_.erase(std::string(id));
  return {};
}

void Themes::cache(const Theme& theme) {
  std::lock_guard lock(cache_mutex_);
  cache_.insert_or_assign(theme.manifest.id, theme);
}

}  // namespace vyk::themes
