#pragma once
// Which category a download belongs to, and the folder that category saves into.

#include <string>
#include <string_view>
#include <vector>

#include "engine/records/category.h"
#include "engine/records/settings.h"

namespace vyk {

// The address's host against every category's sites first, then the file name's extension
// against every category's extensions, else "General". All sites are tried before any
// extension, so a site rule of a later category beats an extension rule of an earlier one.
std::string category_for(const std::vector<Category>& categories, std::string_view file_name,
                         std::string_view url);

// The save folder of a download in `category` that asked for none: the first category of that
// name decides; its `sub_dir` is joined to `download_dir` while `organize_by_category` is on;
// otherwise (no such category, an empty `sub_dir`, organising off, or a `sub_dir` that would leave
// the download folder, which only a settings file written by hand can hold) `download_dir`. The Add
// dialog shows the same rule in its own copy (ui/src/dialogs/addRules.ts);
// tests/fixtures/save_dir_cases.json holds the cases both must pass.
std::string save_dir_for(const Settings& settings, std::string_view category);

}  // namespace vyk
