#pragma once
// Which category a download belongs to: the address's host against every category's sites
// first, then the file name's extension against every category's extensions, else "General".
// All sites are tried before any extension, so a site rule of a later category beats an
// extension rule of an earlier one.

#include <string>
#include <string_view>
#include <vector>

#include "engine/records/category.h"

namespace vyk {

std::string category_for(const std::vector<Category>& categories, std::string_view file_name,
                         std::string_view url);

}  // namespace vyk
