#include "engine/manager/unique_name.h"

#include <system_error>

#include "engine/transfer/file_names.h"

namespace vyk {

namespace {

// Components split at "/" and "\"; empty and "." components are dropped, a leading separator is
// kept as a component of its own so that absolute and relative paths differ.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && (p.front() == '/' || p.front() == '\\')) out.push_back("/");
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/' || p[i] == '\\') {
      const std::string_view part = p.substr(begin, i - begin);
      if (!part.empty() && part != ".") out.push_back(part);
      begin = i + 1;
    }
  }
  return out;
}

}  // namespace

bool exists_on_disk(const std::filesystem::path& p) {
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(p, ec).type();
  return !ec && type != std::filesystem::file_type::not_found &&
         type != std::filesystem::file_type::none;
}

void reserve_download_paths(ReservedPaths& reserved, const std::string& save_dir,
                            const std::string& file_name) {
  const std::string target = (std::filesystem::path(save_dir) / file_name).string();
  reserved.push_back(target);
  reserved.push_back(target + std::string(kPartSuffix));
}

bool same_path_text(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

bool path_taken(const ReservedPaths& reserved, const std::filesystem::path& candidate) {
  if (exists_on_disk(candidate)) return true;
  const std::string text = candidate.string();
  for (const auto& r : reserved) {
    if (same_path_text(r, text)) return true;
  }
  return exists_on_disk(text + std::string(kPartSuffix));
}

std::string unique_file_name(const ReservedPaths& reserved, const std::filesystem::path& dir,
                             const std::string& name) {
  if (!path_taken(reserved, dir / name)) return name;
  // The count cannot run out before the folder's entries do; stop at the largest value anyway.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = numbered_file_name(name, n);
    if (!path_taken(reserved, dir / candidate) || n == UINT64_MAX) return candidate;
  }
}

}  // namespace vyk
