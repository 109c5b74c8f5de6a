#pragma once
// Choosing a free file name for a new download. A name is taken when a file (or its ".vykpart"
// temporary file) lies on disk, or when another download already owns that target or temporary
// path, even one that has not started yet. A taken name gets " (2)", " (3)", ... before its
// extension, up to kMaxNumberedName; the search then fails rather than run on.
//
// The search probes the disk once or twice per candidate, so the Manager runs it without its
// state lock, on a copy of the reserved paths, and checks the chosen name again under the lock.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"

namespace vyk {

// Paths owned by downloads, compared as `same_path_text` compares them; a look-up costs the same
// however many downloads there are.
class ReservedPaths {
 public:
  void add(std::string_view path);
  bool contains(std::string_view path) const;
  std::size_t size() const { return paths_.size(); }

 private:
  std::unordered_set<std::string> paths_;  // each path's components joined by "/"
};

// Adds the two reserved paths of a download in `save_dir` named `file_name`.
void reserve_download_paths(ReservedPaths& reserved, const std::string& save_dir,
                            const std::string& file_name);

// Two paths name the same place when their components match as text ("/" and "\" both separate,
// letter case counts).
bool same_path_text(std::string_view a, std::string_view b);

// Something (a file, folder or link) is at `p`; a failure to look counts as nothing.
bool exists_on_disk(const std::filesystem::path& p);

bool path_taken(const ReservedPaths& reserved, const std::filesystem::path& candidate);

// `name` when it is free in `dir`, else the first free "{stem} ({n}){extension}" from n = 2 to
// kMaxNumberedName; past that, `Other` with kNoFreeNameText.
Result<std::string> unique_file_name(const ReservedPaths& reserved,
                                     const std::filesystem::path& dir, const std::string& name);

}  // namespace vyk
