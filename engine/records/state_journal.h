#pragma once
// downloads.journal: the changes that must be on disk before the next save of downloads.json.
//
// A change that was answered (an add, a removal, a queue or settings edit) and a record that must
// claim a file before the file is made go on disk at once, without waiting for a save of
// downloads.json (saves come at most once a second and, with a long history, write tens of
// megabytes): each goes into this journal as one line of compact JSON, flushed to the device before
// the caller goes on. Lines that several callers append together share one flush.
//
// Every line carries a number (`seq`), one above the line before, and downloads.json carries the
// number of the last line whose state it holds (Persisted::journal_seq). A start applies only the
// lines numbered above that, in their order, so it never takes a record back to a state older than
// the one downloads.json holds, however a crash fell between a save and the journal's emptying. A
// save keeps to that: it notes the last number (mark) before it takes its copy of the state, so
// every line up to the mark holds a state its copy holds or passed; before its file is put in place
// it appends once more, as it stands then, every download and queue that got a line after the
// mark (refresh_after: such a line may hold a state older than the copy); and once the file is in
// place the lines up to the mark go (drop_through). The settings live in settings.json instead: a
// settings line always holds the newest settings (each change is journaled before it is applied),
// so a start applies the last one, and it stays in the journal until settings.json holds the same.
//
// The journal is a file of the program's own: it is opened only through open_own_file (a link,
// a pipe or anything else at its name is set aside, never followed, read or written), and it is
// never emptied or rewritten in place: the lines that stay are written into a new file put in its
// place, so that a hard-linked copy of the data folder (a backup) keeps its own journal. A journal
// that was given other names meanwhile is copied to a file of its own before the next append, and
// one that was removed or replaced is begun afresh with the state of everything it held lines of.
//
// Bounds, for a journal that no run of this program writes: a start sets aside a journal larger
// than kMostJournalBytes (like a damaged state file), passes over a line longer than
// kMostJournalLineBytes without holding it whole, and logs the first kLoggedBadLines lines that do
// not read and then their count. An append that would pass either bound is refused, so the journal
// never holds what a start would not read (the caller then saves instead).
//
// Lines from before the numbering (a download record alone, no `seq`) are read as number 0: a start
// applies them when downloads.json carries no number, as the program that wrote them did.

#include <compare>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/files.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"
#include "engine/records/persisted.h"
#include "engine/records/queue.h"
#include "engine/records/settings.h"

namespace vyk {

inline constexpr std::string_view kJournalFileName = "downloads.journal";

// Far above what a real run writes between two saves (100,000 downloads each claiming its file
// write some 100 MB), far below what would make a start slow or large.
inline constexpr std::uint64_t kMostJournalBytes = 256ull << 20;
// Above the longest record a request can make (a request holds at most 8 MiB) and the longest
// queue (a million items), with room for the escapes of JSON.
inline constexpr std::size_t kMostJournalLineBytes = 32u << 20;
inline constexpr std::size_t kLoggedBadLines = 5;

// Log texts (warnings with target vyk_engine::fsutil; the error with vyk_engine::manager).
inline constexpr std::string_view kJournalLineIgnoredText = "ignoring line {} of {}: {}";
inline constexpr std::string_view kJournalMoreIgnoredText =
    "ignored {} more lines of {} that do not read";
inline constexpr std::string_view kJournalCutOffText = "ignoring the cut-off last line of {}";
inline constexpr std::string_view kJournalNotEmptiedText = "could not empty {}: {}";
// Why a line was passed over (in kJournalLineIgnoredText), and why an append was refused.
inline constexpr std::string_view kJournalLineTooLongText = "longer than {} bytes";
inline constexpr std::string_view kJournalFullText = "the journal is full";

// What a journal line says: a download's record; that a download is gone; a queue; that a queue
// is gone; the settings.
struct RemovedDownload {
  std::uint64_t id = 0;
  bool operator==(const RemovedDownload&) const = default;
};
struct RemovedQueue {
  std::uint64_t id = 0;
  bool operator==(const RemovedQueue&) const = default;
};
using JournalEntry = std::variant<DownloadRecord, RemovedDownload, Queue, RemovedQueue, Settings>;

// What a line is about: a download or a queue, by id.
struct JournalKey {
  enum class Of : std::uint8_t { Download, Queue };
  Of of = Of::Download;
  std::uint64_t id = 0;
  auto operator<=>(const JournalKey&) const = default;
  static JournalKey download(std::uint64_t id) { return {Of::Download, id}; }
  static JournalKey queue(std::uint64_t id) { return {Of::Queue, id}; }
};

// The entries that say how the given downloads and queues stand now: a record or its removal for
// each download key, a queue or its removal for each queue key. Called with the journal's lock
// held, so it may take the owner's locks but must not call back into the journal.
using JournalSource = std::function<std::vector<JournalEntry>(std::span<const JournalKey>)>;

struct JournalLine {
  std::uint64_t seq = 0;  // 0: a line from before the numbering
  JournalEntry entry;
};

// What the journal held at start.
struct JournalRead {
  std::vector<JournalLine> lines;  // in the order of the file
  std::uint64_t last_seq = 0;      // the highest number read
  std::uint64_t bytes = 0;         // the file's length
  bool too_large = false;          // longer than kMostJournalBytes: nothing was read
};

// Reads the journal at `path` (through open_own_file: anything but a regular file there is set
// aside). A missing or unreadable file holds nothing; lines that do not read are logged and passed
// over.
JournalRead read_journal(const std::filesystem::path& path);

// Puts the journal's lines over downloads.json and settings.json, in their order: of the download
// and queue lines those numbered above persisted.journal_seq (all of them when it is 0), each
// record replacing the one of its id or added (a queue's items come from the queue's own lines; a
// record of an older program, which journaled no queues, is put at the end of the queue it names
// when that lacks it), a removal taking the download out of the list
// and every queue, a queue replacing the one of its id or added at the end; and the last settings
// line, which it gives back (it is not in settings.json yet).
std::optional<Settings> apply_journal(Persisted& persisted, Settings& settings, JournalRead read);

class StateJournal {
 public:
  explicit StateJournal(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // How the downloads and queues stand now (refresh_after, and a journal begun afresh).
  void set_source(JournalSource source);
  // What an earlier run left: the number to go on from (the larger of downloads.json's and the
  // journal's last), the file's length, and the settings of its last settings line when
  // settings.json does not hold them yet.
  void set_existing(std::uint64_t last_seq, std::uint64_t bytes,
                    std::optional<Settings> pending_settings);

  // Appends the entries `take` gives as lines, and flushes them to the device. `take` is called
  // under the journal's lock, so lines stand in the order in which their states were taken.
  Result<void> append(const std::function<std::vector<JournalEntry>()>& take);
  // The same with the source's entries for `keys`.
  Result<void> append_current(std::span<const JournalKey> keys);
  // One entry taken by the caller: for what no other writer changes meanwhile (the settings under
  // their update's lock).
  Result<void> append(JournalEntry entry);

  // The number of the last download or queue line (settings lines do not count: they are not
  // folded into downloads.json). A save takes it before its copy of the state.
  std::uint64_t mark();
  // Before a save's file that holds `mark` is put in place: appends, as they stand now, the
  // downloads and queues that got a line after the mark. This append is not held to
  // kMostJournalBytes (the lines are few), so that a full journal can always be folded.
  Result<void> refresh_after(std::uint64_t mark);
  // After settings.json was written with (or found to hold) `settings`.
  void settings_saved(const Settings& settings);
  // After a save whose file holds `mark` is in place: the lines up to it go. Failures are logged
  // ("could not empty {}: {}").
  void drop_through(std::uint64_t mark);

 private:
  // Where one line appended by this process stands in the file.
  struct LineAt {
    std::uint64_t seq = 0;
    std::uint64_t offset = 0;
    bool settings = false;  // a settings line, which no mark covers
  };

  // Opens the file when it is not, or no longer the one at the path or no longer its only name
  // (noting in lost_ when lines appended before went with a file that went).
  Result<void> ready_locked();
  Result<void> write_locked(std::unique_lock<std::mutex>& lock, std::vector<JournalEntry> entries,
                            bool bounded);
  Result<void> empty_locked(std::uint64_t mark);
  std::vector<JournalKey> keys_after_locked(std::uint64_t mark) const;

  const std::filesystem::path path_;
  std::mutex mutex_;  // guards everything below; taken before any lock `take` or the source takes
  std::condition_variable flushed_;
  JournalSource source_;
  std::shared_ptr<FileHandle> file_;  // open for appending once used
  FileIdentity identity_;             // of file_
  std::uint64_t size_ = 0;            // the file's length as this journal knows it
  // The file may end in part of a line (a cut-off or failed append): the next line starts afresh.
  bool cut_ = false;
  // The file this process appended to went (removed or replaced): the next write begins with the
  // state of everything in keys_ and the pending settings.
  bool lost_ = false;
  std::uint64_t seq_ = 0;         // the number of the last line
  std::uint64_t marked_seq_ = 0;  // the number of the last download or queue line (mark)
  std::deque<LineAt> lines_;      // lines this process appended that are still in the file
  // The number of the last line of each download and queue since the last drop.
  std::map<JournalKey, std::uint64_t> keys_;
  // The settings of the last settings line, while settings.json does not hold them.
  std::optional<Settings> pending_settings_;
  std::uint64_t pending_settings_seq_ = 0;
  std::uint64_t writes_ = 0;  // appends written so far
  std::uint64_t flushed_up_to_ = 0;
  bool flushing_ = false;
};

}  // namespace vyk
