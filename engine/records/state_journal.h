#pragma once
// downloads.journal: the records that must be on disk before the next save of downloads.json.
//
// A download makes no file of its own before a record that claims it is on disk. Waiting for a
// save of downloads.json would cost up to a second (saves come at most once a second) and, with a
// long history, writing tens of megabytes; instead the record goes into this journal as one line of
// compact JSON, flushed to the device at once. Lines that several downloads append together share
// one flush. The next save of downloads.json folds them in: a save notes where the journal ends
// (mark) before it takes its copy of the state, which therefore holds every record as new as the
// lines before the mark or newer, and once its file is in place those lines go (drop_before).
//
// At start the journal is read after downloads.json and its records replace those of the same id
// (or are added). A line that does not read, such as one cut off by a crash in the middle of an
// append, is passed over; the lines around it count. A line after the mark may hold an older state
// of its record than the save read, and the flush of its emptying may be lost in a crash just after
// a save: either way a start can take a record back to a state it had a moment before, which the
// start repairs like any run that was cut off; the next save empties the journal of such lines.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/files.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"
#include "engine/records/persisted.h"

namespace vyk {

inline constexpr std::string_view kJournalFileName = "downloads.journal";

// Log texts (warnings with target vyk_engine::fsutil; the error with vyk_engine::manager).
inline constexpr std::string_view kJournalLineIgnoredText = "ignoring line {} of {}: {}";
inline constexpr std::string_view kJournalCutOffText = "ignoring the cut-off last line of {}";
inline constexpr std::string_view kJournalNotEmptiedText = "could not empty {}: {}";

// What the journal held at start.
struct JournalRead {
  std::vector<DownloadRecord> records;  // in the order of their lines
  std::uint64_t bytes = 0;              // the file's length
};

// Reads the journal at `path`: every line that reads as a download record. A missing or unreadable
// file holds nothing; lines that do not read are logged and passed over.
JournalRead read_journal(const std::filesystem::path& path);

// Puts the journal's records over those of downloads.json: a record replaces the one of its id,
// or is added after the others; one that names a queue is put at the end of that queue's items
// when they lack it (it was added to the queue after the last save).
void apply_journal(Persisted& persisted, std::vector<DownloadRecord> records);

class StateJournal {
 public:
  explicit StateJournal(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // What an earlier run left in the file (from read_journal), kept until the next save folds it.
  void set_existing(std::uint64_t bytes);
  // Appends the record as one line and flushes it to the device.
  Result<void> append(const DownloadRecord& record);
  // Where the journal ends now. A save takes it before its copy of the state.
  std::uint64_t mark();
  // After a save whose copy was taken after `mark` is in place: removes the lines before it.
  // Failures are logged ("could not empty {}: {}").
  void drop_before(std::uint64_t mark);

 private:
  Result<void> open_locked();
  Result<void> empty_locked(std::uint64_t mark);

  const std::filesystem::path path_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable flushed_;
  std::shared_ptr<FileHandle> file_;  // open for appending once used
  std::uint64_t size_ = 0;            // the file's length as this journal knows it
  // The file may end in part of a line (a cut-off or failed append): the next line starts afresh.
  bool cut_ = false;
  std::uint64_t appended_ = 0;  // lines appended so far
  std::uint64_t flushed_up_to_ = 0;
  bool flushing_ = false;
};

}  // namespace vyk
