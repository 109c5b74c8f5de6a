#include "engine/manager/unique_name.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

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

// One text per place: the components joined by "/", after the leading "/" of an absolute path.
std::string path_key(std::string_view p) {
  std::string key;
  key.reserve(p.size());
  for (const std::string_view part : components(p)) {
    if (!key.empty() && key != "/") key += '/';
    key += part;
  }
  return key;
}

}  // namespace

void ReservedPaths::add(std::string_view path) {
  paths_.insert(path_key(path));
}

bool ReservedPaths::contains(std::string_view path) const {
  return paths_.contains(path_key(path));
}

bool exists_on_disk(const std::filesystem::path& p) {
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(p, ec).type();
  return !ec && type != std::filesystem::file_type::not_found &&
         type != std::filesystem::file_type::none;
}

void reserve_download_paths(ReservedPaths& reserved, const std::string& save_dir,
                            const std::string& file_name) {
  const std::string target = (std::filesystem::path(save_dir) / file_name).string();
  reserved.add(target);
  reserved.add(target + std::string(kPartSuffix));
}

bool same_path_text(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

bool path_taken(const ReservedPaths& reserved, const std::filesystem::path& candidate) {
  const std::string text = candidate.string();
  return reserved.contains(text) || exists_on_disk(candidate) ||
         exists_on_disk(text + std::string(kPartSuffix));
}

Result<std::string> unique_file_name(const ReservedPaths& reserved,
                                     const std::filesystem::path& dir, const std::string& name) {
  for (std::uint64_t n = 1; n <= kMaxNumberedName; ++n) {
    std::string candidate = numbered_file_name(name, n);
    if (!path_taken(reserved, dir / candidate)) return candidate;
  }
  return EngineError::other(fmt::format(fmt::runtime(kNoFreeNameText), name, dir.string()));
}

}  // namespace vyk
