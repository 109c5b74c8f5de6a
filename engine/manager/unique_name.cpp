#include "engine/manager/unique_name.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "engine/core/text.h"
#include "engine/transfer/file_names.h"
#include "platform/name_case.h"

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

// The key of the folder and name that `name` is a numbered form of, and its number; `name`
// itself with number 1 when it is none.
std::pair<std::string, std::uint64_t> numbered_key(std::string_view dir, const std::string& name) {
  if (auto numbered = numbered_name_parts(name)) {
    return {key_in(dir, numbered->base), numbered->number};
  }
  return {key_in(dir, name), 1};
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t folded_hash_of(std::string_view key) {
  return std::hash<std::string>{}(folded_name(key));
}

}  // namespace

std::string folded_name(std::string_view text) {
  // Compatibility normalisation with case folding maps ASCII to its lower case and nothing else.
  if (is_ascii(text)) return ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return ascii_lower(text);
  const icu::UnicodeString folded =
      fold->normalize(icu::UnicodeString::fromUTF8(
                          icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                      status);
  if (U_FAILURE(status)) return ascii_lower(text);
  std::string out;
  folded.toUTF8String(out);
  return out;
}

NameCase name_case_of(const std::filesystem::path& dir) {
  return platform::folds_name_case(dir) ? NameCase::Folded : NameCase::Exact;
}

ReservedNames::Key ReservedNames::key_of(std::string_view dir, std::string_view name) {
  Key key{key_in(dir, name), 0};
  key.folded_hash = folded_hash_of(key.text);
  return key;
}

void ReservedNames::hold(std::uint64_t id, std::string_view dir, std::string_view name) {
  hold_key(id, key_of(dir, name));
}

void ReservedNames::hold_key(std::uint64_t id, Key key) {
  auto it = key_of_.find(id);
  if (it != key_of_.end()) {
    if (it->second == key.text) return;
    drop_owner(it->second, id);
    key_of_.erase(it);
  }
  owners_.emplace(key.folded_hash, id);
  key_of_.emplace(id, std::move(key.text));
}

void ReservedNames::release(std::uint64_t id) {
  auto it = key_of_.find(id);
  if (it == key_of_.end()) return;
  drop_owner(it->second, id);
  key_of_.erase(it);
}

void ReservedNames::drop_owner(const std::string& key, std::uint64_t id) {
  auto [first, last] = owners_.equal_range(folded_hash_of(key));
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      owners_.erase(it);
      break;
    }
  }
  // Its number is free again: the next search for its name starts low enough to find it.
  const std::size_t slash = key.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : key.substr(0, slash == 0 ? 1 : slash);
  const auto [numbered, n] =
      numbered_key(dir, slash == std::string::npos ? key : key.substr(slash + 1));
  if (n < 2) return;
  auto hint = next_number_.find(numbered);
  if (hint != next_number_.end() && hint->second > n) hint->second = n;
}

bool ReservedNames::owned_by_other(const std::string& key, NameCase name_case,
                                   std::optional<std::uint64_t> except) const {
  // Under Folded, `key` is folded already.
  auto [first, last] = owners_.equal_range(
      name_case == NameCase::Folded ? std::hash<std::string>{}(key) : folded_hash_of(key));
  for (auto it = first; it != last; ++it) {
    if (it->second == except) continue;
    const auto owned = key_of_.find(it->second);
    if (owned == key_of_.end()) continue;
    const bool same =
        name_case == NameCase::Folded ? folded_name(owned->second) == key : owned->second == key;
    if (same) return true;
  }
  return false;
}

bool ReservedNames::taken(std::string_view dir, std::string_view name, NameCase name_case,
                          std::optional<std::uint64_t> except) const {
  std::string key = key_in(dir, name);
  // Folded once: the temporary suffixes below are lower-case text, which folding keeps.
  if (name_case == NameCase::Folded) key = folded_name(key);
  if (owned_by_other(key, name_case, except)) return true;
  // The name's temporary paths as another download's target.
  for (const std::string_view suffix : {kPartSuffix, kPartsSuffix}) {
    if (owned_by_other(key + std::string(suffix), name_case, except)) return true;
  }
  // The name as another download's temporary path.
  for (const std::string_view suffix : {kPartSuffix, kPartsSuffix}) {
    if (key.size() > suffix.size() && key.ends_with(suffix) &&
        owned_by_other(key.substr(0, key.size() - suffix.size()), name_case, except)) {
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> ReservedNames::first_unowned(std::string_view dir,
                                                          const std::string& name,
                                                          std::uint64_t from,
                                                          NameCase name_case) const {
  std::uint64_t n = std::max<std::uint64_t>(from, 1);
  if (n == 1) {
    if (!taken(dir, name, name_case)) return 1;
    n = 2;
  }
  // The remembered number counts from the name that was numbered: candidate n of `name` is number
  // `number + n - 1` of it.
  const auto [numbered, number] = numbered_key(dir, name);
  if (auto hint = next_number_.find(numbered);
      hint != next_number_.end() && hint->second > number) {
    n = std::max(n, hint->second - number + 1);
  }
  for (; n <= kMaxNumberedName; ++n) {
    if (!taken(dir, numbered_file_name(name, n), name_case)) return n;
  }
  return std::nullopt;
}

void ReservedNames::note_number(std::string_view dir, const std::string& name, std::uint64_t n) {
  if (n < 2) return;
  const auto [numbered, number] = numbered_key(dir, name);
  next_number_[numbered] = number + n;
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
