#include "engine/manager/unique_name.h"

#include <charconv>
#include <system_error>
#include <vector>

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

// Whether `p` is written as path_key writes it already: components joined by single "/", none
// empty or ".", no "\", no "/" at the end (what the download folders of a history mostly are).
bool already_key(std::string_view p) {
  if (p.empty() || p.back() == '/' || p == "." || p.starts_with("./")) return false;
  if (p.find('\\') != std::string_view::npos) return false;
  for (std::size_t slash = p.find('/'); slash != std::string_view::npos;
       slash = p.find('/', slash + 1)) {
    const std::string_view after = p.substr(slash + 1);
    if (after.starts_with('/') || after == "." || after.starts_with("./")) return false;
  }
  return true;
}

// One text per place: the components joined by "/", after the leading "/" of an absolute path.
std::string path_key(std::string_view p) {
  if (already_key(p)) return std::string(p);
  std::string key;
  key.reserve(p.size());
  for (const std::string_view part : components(p)) {
    if (!key.empty() && key != "/") key += '/';
    key += part;
  }
  return key;
}

std::string key_in(std::string_view dir, std::string_view name) {
  if (dir.empty()) return path_key(name);
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir).append("/").append(name);
  return path_key(joined);
}

// The name and number `name` is numbered_file_name of, when it is a numbered form (2 or more).
std::optional<std::pair<std::string, std::uint64_t>> numbered_from(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t head_end = dot == std::string::npos || dot == 0 ? name.size() : dot;
  const std::string_view head(name.data(), head_end);
  if (!head.ends_with(')')) return std::nullopt;
  const std::size_t open = head.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = head.substr(open + 2, head.size() - open - 3);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 2) return std::nullopt;
  std::string base = std::string(head.substr(0, open)) + name.substr(head_end);
  // "a.b (2)" has no numbered form of its own: only names the rule makes count.
  if (numbered_file_name(base, n) != name) return std::nullopt;
  return std::pair{std::move(base), n};
}

}  // namespace

std::string ReservedNames::key_of(std::string_view dir, std::string_view name) {
  return key_in(dir, name);
}

void ReservedNames::hold(std::uint64_t id, std::string_view dir, std::string_view name) {
  hold_key(id, key_in(dir, name));
}

void ReservedNames::hold_key(std::uint64_t id, std::string key) {
  auto it = key_of_.find(id);
  if (it != key_of_.end()) {
    if (*it->second == key) return;
    drop_owner(*it->second, id);
    key_of_.erase(it);
  }
  // The key's text is kept once, in owners_; key_of_ points at it (nodes do not move).
  const auto owner = owners_.emplace(std::move(key), id);
  key_of_.emplace(id, &owner->first);
}

void ReservedNames::release(std::uint64_t id) {
  auto it = key_of_.find(id);
  if (it == key_of_.end()) return;
  drop_owner(*it->second, id);
  key_of_.erase(it);
}

void ReservedNames::drop_owner(std::string key, std::uint64_t id) {
  auto [first, last] = owners_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      owners_.erase(it);
      break;
    }
  }
  // Its number is free again: the next search for its name starts low enough to find it.
  const std::size_t slash = key.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : key.substr(0, slash == 0 ? 1 : slash);
  const auto numbered = numbered_from(slash == std::string::npos ? key : key.substr(slash + 1));
  if (!numbered) return;
  auto hint = next_number_.find(key_in(dir, numbered->first));
  if (hint != next_number_.end() && hint->second > numbered->second) {
    hint->second = numbered->second;
  }
}

bool ReservedNames::owned_by_other(const std::string& key,
                                   std::optional<std::uint64_t> except) const {
  auto [first, last] = owners_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second != except) return true;
  }
  return false;
}

bool ReservedNames::taken(std::string_view dir, std::string_view name,
                          std::optional<std::uint64_t> except) const {
  const std::string key = key_in(dir, name);
  if (owned_by_other(key, except)) return true;
  // The name's temporary paths as another download's target.
  for (const std::string_view suffix : {kPartSuffix, kPartsSuffix}) {
    if (owned_by_other(key + std::string(suffix), except)) return true;
  }
  // The name as another download's temporary path.
  for (const std::string_view suffix : {kPartSuffix, kPartsSuffix}) {
    if (key.size() > suffix.size() && key.ends_with(suffix) &&
        owned_by_other(key.substr(0, key.size() - suffix.size()), except)) {
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> ReservedNames::first_unowned(std::string_view dir,
                                                          const std::string& name,
                                                          std::uint64_t from) const {
  std::uint64_t n = std::max<std::uint64_t>(from, 1);
  if (n == 1) {
    if (!taken(dir, name)) return 1;
    n = 2;
  }
  if (auto hint = next_number_.find(key_in(dir, name)); hint != next_number_.end()) {
    n = std::max(n, hint->second);
  }
  for (; n <= kMaxNumberedName; ++n) {
    if (!taken(dir, numbered_file_name(name, n))) return n;
  }
  return std::nullopt;
}

void ReservedNames::note_number(std::string_view dir, const std::string& name, std::uint64_t n) {
  if (n >= 2) next_number_[key_in(dir, name)] = n + 1;
}

bool exists_on_disk(const std::filesystem::path& p) {
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(p, ec).type();
  return !ec && type != std::filesystem::file_type::not_found &&
         type != std::filesystem::file_type::none;
}

bool taken_on_disk(const std::filesystem::path& dir, const std::string& name) {
  const std::string target = (dir / name).string();
  return exists_on_disk(target) || exists_on_disk(target + std::string(kPartSuffix)) ||
         exists_on_disk(target + std::string(kPartsSuffix));
}

bool same_path_text(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

}  // namespace vyk
