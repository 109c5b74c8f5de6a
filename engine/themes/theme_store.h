#pragma once
// The themes the pages can choose from: the two built into the program ("carbon", the default
// look, then "classic", the base sheet alone) and the ones the user installed, one package file
// each in the folder "themes" of the application data folder, named "<id>.vyk" and holding the
// package bytes exactly as installed. Every theme here went through parse_theme_file.
//
// Themes is also the shared cache that serves style sheets to the pages: `list` refills it, `css`
// reads it (and looks a theme up on a miss), `install` adds to it and `remove` takes from it. A
// package changed on disk is served from the cache until the next `list`.
//
// Locking: `cache_mutex_` guards the map and is never held together with another lock. `list`
// holds it across its whole rebuild, parsing included, so two lists never interleave; `css`,
// `install` and `remove` hold it only for one lookup, insert or removal. Files are not locked: an
// install and a removal of one id at the same time decide by the order of their file steps.
//
// The built-in packages are parsed again on every use (each costs 2^14 derivation rounds), so
// nothing outside the package bytes has to be trusted to stay unchanged.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/result.h"
#include "engine/themes/theme.h"

namespace vyk::themes {

// The application data folder, or the text of why it cannot be determined.
using DataDirLookup = std::function<Result<std::filesystem::path, std::string>()>;

inline constexpr std::string_view kThemesFolder = "themes";
inline constexpr std::string_view kChooseThemeFileText = "choose a .vyk theme file";
inline constexpr std::string_view kBuiltinNotRemovableText = "built-in themes cannot be removed";
// "\"{}\" is built into Vyk" with the id.
std::string builtin_id_text(std::string_view id);

// A theme as the list answers it.
struct ListedTheme {
  Theme theme;
  bool builtin = false;
};

// One theme as the pages see it: the manifest's fields in their declared order (`window` as
// width, height, min_width, min_height, and only when the theme has one), then `builtin`. The
// style sheet is fetched on its own.
struct ThemeInfo {
  Manifest manifest;
  bool builtin = false;
};
void write_json(json::Writer& w, const ThemeInfo& info);

// The built-in themes in package order; a package that fails to read is left out.
std::vector<Theme> builtin_themes();
bool is_builtin_theme(std::string_view id);

// Stable, by the name lower-cased by the full Unicode rules, compared bytewise as UTF-8.
void sort_themes_by_name(std::vector<Theme>& themes);

// True when the file name's extension is "vyk" in any letter case.
bool has_theme_extension(const std::filesystem::path& path);

class Themes {
 public:
  explicit Themes(DataDirLookup data_dir);
  Themes(const Themes&) = delete;
  Themes& operator=(const Themes&) = delete;

  Result<std::filesystem::path, std::string> themes_dir() const;

  // Every regular file of the themes folder with the extension "vyk" (any case) that reads as a
  // theme, sorted by name; unreadable and refused files are left out, a missing folder is empty.
  std::vector<Theme> user_themes() const;

  // The built-in themes, then the user's; an id already taken hides later themes of that id, so
  // a built-in id can never be replaced and the first of a user id in name order wins. Refills
  // the cache with every theme listed.
  std::vector<ListedTheme> list();

  // The style sheet of the theme with this id: from the cache, else looked up (built-ins first)
  // and cached; "" for an id no theme has (not cached).
  std::string css(std::string_view id);

  // Checks the file (extension, a regular file within the size limit, a package that reads and
  // whose id is not built in), then copies its bytes unchanged to "<id>.vyk" in the themes folder
  // (created when missing) and caches the theme. The error is the user's message.
  Result<Theme, std::string> install(const std::filesystem::path& path);

  // Deletes every file of the themes folder whose package holds this id, whatever its name, and
  // drops the id from the cache. A failed deletion stops at once with the system's text and
  // leaves the cache alone.
  Result<void, std::string> remove(std::string_view id);

 private:
  void cache(const Theme& theme);

  const DataDirLookup data_dir_;
  mutable std::mutex cache_mutex_;
  std::unordered_map<std::string, Theme> cache_;  // guarded by cache_mutex_
};

}  // namespace vyk::themes
