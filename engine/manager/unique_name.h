#pragma once
// Choosing a free file name for a new download. A name is taken when a file (or its ".vykpart"
// temporary file) lies on disk, or when another download already owns that target or temporary
// path, even one that has not started yet. A taken name gets " (2)", " (3)", ... before its
// extension.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vyk {

// Every existing download's target path and temporary file path.
using ReservedPaths = std::vector<std::string>;

// Adds the two reserved paths of a download in `save_dir` named `file_name`.
void reserve_download_paths(ReservedPaths& reserved, const std::string& save_dir,
                            const std::string& file_name);

// Two paths name the same place when their components match as text ("/" and "\" both separate,
// letter case counts).
bool same_path_text(std::string_view a, std::string_view b);

// Something (a file, folder or link) is at `p`; a failure to look counts as nothing.
bool exists_on_disk(const std::filesystem::path& p);

bool path_taken(const ReservedPaths& reserved, const std::filesystem::path& candidate);

// `name` when it is free in `dir`, else the first free "{stem} ({n}){extension}" from n = 2.
std::string unique_file_name(const ReservedPaths& reserved, const std::filesystem::path& dir,
                             const std::string& name);

}  // namespace vyk
