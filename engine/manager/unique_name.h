#pragma once
// Free file names for new and moved downloads.
//
// A name N in a folder is taken when
// - something lies on disk at N, at N".vykpart" or at N".vykparts" (a file, an abandoned temporary
//   file, a stream's pieces folder), or
// - another download owns it: that download's target (its folder joined with its name) is N, or
//   is one of N's temporary paths (N".vykpart", N".vykparts": N's bytes would be written over
//   that download's file), or N is one of that download's temporary paths.
// Without the last two, a finished download "x.vykpart" is truncated by the temporary file of a
// later download "x" in the same folder, and the other way round.
//
// A taken name gets " (2)", " (3)", ... before its extension, up to kMaxNumberedName; the search
// then fails rather than run on.
//
// Cost: the Manager keeps the targets of its downloads in a `ReservedNames` index (a look-up
// costs the same however many downloads there are) and asks the disk only about the candidates
// the index leaves free, since only the disk knows files that belong to no download. The index
// also remembers, per folder and name, the number from which the last search found room, so adding
// one link again and again does not try every number from 2 each time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vyk {

class ReservedNames {
 public:
  // Download `id` owns `dir` joined with `name` from now on, in place of what it owned before.
  void hold(std::uint64_t id, std::string_view dir, std::string_view name);
  // The same, with the text `key_of(dir, name)` made beforehand (a long history makes them on
  // several threads).
  void hold_key(std::uint64_t id, std::string key);
  static std::string key_of(std::string_view dir, std::string_view name);
  // Download `id` owns nothing any more.
  void release(std::uint64_t id);
  bool holds(std::uint64_t id) const { return key_of_.contains(id); }
  // Room for `count` owners without growing (a long history is held in one go).
  void reserve(std::size_t count) {
    owners_.reserve(count);
    key_of_.reserve(count);
  }
  std::size_t size() const { return key_of_.size(); }

  // Whether a download other than `except` owns `name` in `dir` in one of the forms above.
  bool taken(std::string_view dir, std::string_view name,
             std::optional<std::uint64_t> except = std::nullopt) const;

  // The first number from `from` whose name no other download owns: 1 is `name` itself, 2 and
  // above its numbered forms. A search that finds `name` taken goes on from the number remembered
  // for it (see note_number). None past kMaxNumberedName.
  std::optional<std::uint64_t> first_unowned(std::string_view dir, const std::string& name,
                                             std::uint64_t from) const;
  // A search for `name` in `dir` settled on number `n`: the numbers below it were all taken. The
  // next search goes on from n + 1, until a download that owned one of them lets it go. (A file
  // deleted behind the program's back is not noticed: its number is passed over.)
  void note_number(std::string_view dir, const std::string& name, std::uint64_t n);

 private:
  bool owned_by_other(const std::string& key, std::optional<std::uint64_t> except) const;
  // Takes the key by value: the text it was held under goes with the entry.
  void drop_owner(std::string key, std::uint64_t id);

  // The downloads owning each target, by the target's path key (two downloads may hold one
  // target: a state file may say so), and each download's key there.
  std::unordered_multimap<std::string, std::uint64_t> owners_;
  std::unordered_map<std::uint64_t, const std::string*> key_of_;
  // The path key of folder and name searched for → the number the next search goes on from.
  std::unordered_map<std::string, std::uint64_t> next_number_;
};

// Whether `name` in `dir` is taken on disk: something lies at the name or at either of its
// temporary paths. A failure to look counts as nothing there.
bool taken_on_disk(const std::filesystem::path& dir, const std::string& name);

// Two paths name the same place when their components match as text ("/" and "\" both separate,
// letter case counts).
bool same_path_text(std::string_view a, std::string_view b);

// Something (a file, folder or link) is at `p`; a failure to look counts as nothing.
bool exists_on_disk(const std::filesystem::path& p);

}  // namespace vyk
