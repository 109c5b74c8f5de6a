#pragma once
// What changed in the download list since a page last read it. While a burst of links completes,
// the main window reads the list several times a second; a thousand records come to half a
// megabyte of JSON, which the main loop sends and the page parses and compares, although only
// the few records that moved on since the last read differ. The journal answers those alone.
//
// Every read writes each snapshot as the pages see it and compares that text with the one it
// wrote before for the same download: a record whose text differs, or that is new, gets the
// journal's next revision; a download that left the list is remembered as removed at that
// revision. A page keeps the revision of its last answer and asks for what is newer. Whatever
// changed a record (its status, a progress figure, a rename), the text shows it, so no change can
// be missed; nothing in the engine has to note its changes for this.
//
// Removed ids are kept for the last kKeptRemovals removals; a page whose revision is older than
// the oldest of them (or that holds none, revision 0) gets the whole list, marked `whole`.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core/json_text.h"
#include "engine/records/download_record.h"

namespace vyk::app {

class ListJournal {
 public:
  static constexpr std::size_t kKeptRemovals = 4096;

  // Reads the list through `read` and answers {revision, whole, changed, removed}: `changed` the
  // snapshots (in the list's order) of the records changed after `since`, `removed` the ids of
  // downloads removed after it. With `whole`, `changed` is the entire list and `removed` empty.
  // Reads are taken one at a time, so revisions follow the order of the reads.
  JsonText changes(const std::function<std::vector<DownloadSnapshot>()>& read, std::uint64_t since);

 private:
  struct Entry {
    std::string text;
    std::uint64_t revision = 0;
    bool seen = false;
  };

  std::mutex mutex_;
  std::uint64_t revision_ = 0;                      // guarded by mutex_
  std::unordered_map<std::uint64_t, Entry> known_;  // guarded by mutex_: by download id
  // Removals, oldest first, as (revision, id); guarded by mutex_.
  std::deque<std::pair<std::uint64_t, std::uint64_t>> removed_;
  // Revisions up to this one may have had removals that were forgotten; guarded by mutex_.
  std::uint64_t forgotten_ = 0;
};

}  // namespace vyk::app
