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
// Two names are one name when the folder's file system says so: their text is the same, or, on a
// file system that folds letter case (FAT, exFAT, a casefolded ext4 folder: `NameCase::Folded`),
// their folded forms are. There "Report.PDF" owned by one download takes "report.pdf" for every
// other, since the volume would see one file. Callers learn a folder's `NameCase` from the disk
// (`name_case_of`) before they take the Manager's lock, and pass it to every question here.
//
// A taken name gets " (2)", " (3)", ... before its extension (`numbered_file_name`, which goes on
// from the number of a name that has one), up to kMaxNumberedName; the search then fails rather
// than run on.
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

// How a folder's file system tells two names apart.
enum class NameCase {
  // By their exact text.
  Exact,
  // With letter case folded (Unicode's case folding, after compatibility normalisation, so that
  // every such file system's rule is covered: a name it tells apart may still count as taken).
  Folded,
};
// Asks the disk (platform/name_case.h); a folder that does not exist yet answers for the nearest
// one above it. Blocks on a slow volume: asked outside the Manager's locks where a caller can.
NameCase name_case_of(const std::filesystem::path& dir);

// The text two names are compared by under `NameCase::Folded`.
std::string folded_name(std::string_view text);

class ReservedNames {
 public:
  // A target's path key: one text per place, and the hash of its folded form.
  struct Key {
    std::string text;
    std::size_t folded_hash = 0;
  };

  // Download `id` owns `dir` joined with `name` from now on, in place of what it owned before.
  void hold(std::uint64_t id, std::string_view dir, std::string_view name);
  // The same, with the key `key_of(dir, name)` made beforehand (a long history makes them on
  // several threads).
  void hold_key(std::uint64_t id, Key key);
  static Key key_of(std::string_view dir, std::string_view name);
  // Download `id` owns nothing any more.
  void release(std::uint64_t id);
  bool holds(std::uint64_t id) const { return key_of_.contains(id); }
  // Room for `count` owners without growing (a long history is held in one go).
  void reserve(std::size_t count) {
    owners_.reserve(count);
    key_of_.reserve(count);
  }
  std::size_t size() const { return key_of_.size(); }

  // Whether a download other than `except` owns `name` in `dir` in one of the forms above, names
  // compared as `name_case` says.
  bool taken(std::string_view dir, std::string_view name, NameCase name_case,
             std::optional<std::uint64_t> except = std::nullopt) const;

  // The first number from `from` whose name no other download owns: 1 is `name` itself, 2 and
  // above its numbered forms (`numbered_file_name`). A search that finds `name` taken goes on from
  // the number remembered for it (see note_number). None past kMaxNumberedName.
  std::optional<std::uint64_t> first_unowned(std::string_view dir, const std::string& name,
                                             std::uint64_t from, NameCase name_case) const;
  // A search for `name` in `dir` settled on number `n`: the numbers below it were all taken. The
  // next search goes on from n + 1, until a download that owned one of them lets it go. (A file
  // deleted behind the program's back is not noticed: its number is passed over.) The number is
  // kept for the name that was numbered ("storm0" for "storm0 (2)" and its forms), so a search
  // for any of its numbered names goes on from it too.
  void note_number(std::string_view dir, const std::string& name, std::uint64_t n);

 private:
  bool owned_by_other(const std::string& key, NameCase name_case,
                      std::optional<std::uint64_t> except) const;
  void drop_owner(const std::string& key, std::uint64_t id);

  // The downloads owning each target, by the hash of the target's folded path key (two downloads
  // may hold one target: a state file may say so; names that fold alike share a hash), and each
  // download's key, by which the candidates of one hash are told apart.
  std::unordered_multimap<std::size_t, std::uint64_t> owners_;
  std::unordered_map<std::uint64_t, std::string> key_of_;
  // The path key of folder and numbered name → the number the next search goes on from.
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
