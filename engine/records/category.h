#pragma once
// A file category: a kind of file with its extensions, sites and save folder.

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/result.h"

namespace vyk {

struct Category {
  std::string name;
  std::string icon;
  // Kept exactly as given: no trimming, case folding or de-duplication.
  std::vector<std::string> extensions;
  std::vector<std::string> sites;
  // Relative and non-empty: joined to the download folder. One that would leave it (absolute, or
  // with a ".." component) is refused when settings are saved and never used (see
  // `sub_dir_stays_inside`).
  std::string sub_dir;
  bool builtin = false;

  bool operator==(const Category&) const = default;
};

// Whether a category's folder lies inside the download folder it is joined to: not absolute (no
// leading "/" or "\", no drive letter with ":" and a separator) and no ".." component (either
// separator counts, as the pages and other systems read them). An empty one is the download folder
// itself. Downloads reach a category's folder without anyone choosing it (a browser's batch), so
// it must not send their files elsewhere.
bool sub_dir_stays_inside(std::string_view sub_dir);

// A built-in category: `extensions` split at runs of white space, `sub_dir` = `name`.
Category builtin_category(std::string_view name, std::string_view icon,
                          std::string_view extensions);

// The seven built-in categories in their order (the default list).
std::vector<Category> builtin_categories();

// JSON form: an object with the six keys in declaration order (compact or pretty with the
// settings around it).
void write_json(json::Writer& w, const Category& c);
// `name`, `icon` and `sub_dir` required; `extensions` and `sites` empty and `builtin` false when
// missing; null nowhere.
Result<void, json::Error> read_json(const json::Value& v, Category& out);

}  // namespace vyk
