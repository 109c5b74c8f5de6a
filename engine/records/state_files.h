#pragma once
// settings.json and downloads.json: reading them at start and replacing them safely.
//
// A save writes the whole file into a new temporary sibling (write_file_atomic), flushes it to
// the device, renames it over the old file and syncs the folder, so a reader (or a crash, or a
// power cut) always finds either the previous complete file or the new one. Saves are serialised:
// two callers can never interleave their temporary files, and each save takes its copy of the state
// only once it holds the save lock, so the file that stays is always the newest copy.
//
// The files hold request headers (cookies among them), so the data folder is private to the user
// (0700, also when it existed with wider rights) and the files readable by the user alone (0600).

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "engine/core/engine_error.h"
#include "engine/core/files.h"
#include "engine/core/result.h"
#include "engine/records/persisted.h"
#include "engine/records/settings.h"
#include "engine/records/state_journal.h"

namespace vyk {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kDownloadsFileName = "downloads.json";

// Log texts (warning with target vyk_engine::fsutil; errors with target vyk_engine::manager).
inline constexpr std::string_view kIgnoringCorruptText = "ignoring corrupt {}: {}";
inline constexpr std::string_view kKeptCorruptText = "kept the corrupt file as {}";
inline constexpr std::string_view kKeepCorruptFailedText = "could not keep corrupt {} aside: {}";
inline constexpr std::string_view kNotPrivateText = "could not make {} private: {}";
inline constexpr std::string_view kSavingStateFailedText = "saving state failed: {}";
inline constexpr std::string_view kSavingSettingsFailedText = "saving settings failed: {}";
// Information, vyk_engine::manager: the file's path, after failed saves of it.
inline constexpr std::string_view kSavedAgainText = "saved {} again after failed saves";

struct LoadedState {
  Settings settings;
  Persisted persisted;
  // The size of downloads.json as read (0 when it was missing or unreadable).
  std::uint64_t downloads_bytes = 0;
  // The length of downloads.journal, whose lines are in `persisted` and `settings` already (0 when
  // missing or set aside).
  std::uint64_t journal_bytes = 0;
  // The number the journal goes on from: the larger of downloads.json's and the journal's last.
  std::uint64_t journal_seq = 0;
  // The settings of the journal's last settings line, which settings.json does not hold yet.
  std::optional<Settings> journal_settings;
};

// Creates the data folder and its missing parents, each private to the user (0700), takes the
// rights of group and others away from a data folder that had them (a failure there is only
// logged), then reads settings.json and downloads.json, and puts the lines of downloads.journal
// over them (apply_journal); a journal larger than kMostJournalBytes is set aside as corrupt.
// Fails only when the folder cannot be created.
Result<LoadedState> load_state(const std::filesystem::path& data_dir);

// Reads one state file. A file that cannot be read (missing, no access) gives the default
// silently; anything but a regular file at the name (a link, a folder, a pipe) is set aside first
// (open_own_file) and gives the default. A file whose content does not read as the record is
// logged as corrupt, renamed aside to its name plus ".corrupt-" and a UTC stamp (so the next save
// cannot destroy it), and gives the default. The default of downloads.json has no downloads, no
// queues and next_id 0; `bytes`, when given, receives the length read.
Settings load_settings_file(const std::filesystem::path& path);
Persisted load_downloads_file(const std::filesystem::path& path, std::uint64_t* bytes = nullptr);

// Replaces `target` with `content` through write_file_atomic: creates the parent folder (0700
// when new), writes a new temporary sibling (rights 0600), flushes it to the device, renames it
// over the target and syncs the folder. On failure the old target is untouched and no temporary
// file stays.
Result<void> replace_file(const std::filesystem::path& target, std::string_view content);

// What one save could not write.
struct SaveFailures {
  bool state = false;     // downloads.json
  bool settings = false;  // settings.json was due and is not written
  // The first failure: the file's name and the system's text ("downloads.json: Is a directory").
  std::string text;
  bool any() const { return state || settings; }
};

// The manager's saver of both files, and of the journal of records that cannot wait for the next
// save.
class StateSaver {
 public:
  explicit StateSaver(std::filesystem::path data_dir)
      : data_dir_(std::move(data_dir)), journal_(data_dir_ / kJournalFileName) {}

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The size of the last downloads.json written (or, before the first save, read at start).
  std::uint64_t state_bytes() const { return state_bytes_.load(); }
  void set_state_bytes(std::uint64_t bytes) { state_bytes_.store(bytes); }
  // What the journal held at start (LoadedState); the next save folds it into downloads.json.
  void set_journal_start(const LoadedState& loaded) {
    journal_.set_existing(loaded.journal_seq, loaded.journal_bytes, loaded.journal_settings);
  }
  // How the downloads and queues stand now, for the journal (StateJournal::set_source).
  void set_journal_source(JournalSource source) { journal_.set_source(std::move(source)); }

  // Puts the entries on disk at once, in the journal, without waiting for a save (and beside one
  // that runs); `take` is called under the journal's lock (StateJournal::append).
  Result<void> journal(const std::function<std::vector<JournalEntry>()>& take) {
    return journal_.append(take);
  }
  Result<void> journal(JournalEntry entry) { return journal_.append(std::move(entry)); }
  // The same with the source's entries for `keys`: how those downloads and queues stand now.
  Result<void> journal(std::span<const JournalKey> keys) { return journal_.append_current(keys); }

  // One save: under the save lock, calls `take_state` for the copy to write and writes
  // downloads.json; then calls `take_settings`, which gives the settings to write when the
  // settings changed since the last save (clearing that mark), and writes settings.json when it
  // gives some; then the journal's lines that downloads.json now holds go (the journal's number
  // for the file, its refresh before the file is put in place: StateJournal). A failed
  // downloads.json does not stop the settings.json save. Failures are logged
  // ("saving state failed: {}", "saving settings failed: {}") at error level, a failure that
  // repeats the previous one of the same file at debug level only (saves that fail are tried
  // again every second), and the first success after failures at information level.
  SaveFailures save(const std::function<Persisted()>& take_state,
                    const std::function<std::optional<Settings>()>& take_settings);
  // The same, with the state fed straight into the saver's text of downloads.json (begin, every
  // download with the source of its record, the queues) instead of copied whole: downloads
  // unchanged since the last save are copied from the file it wrote, and only the others written
  // (PersistedText). When the file the last save wrote is still in place and would come out the
  // same byte for byte, nothing is written. Either way the journal's lines go once downloads.json
  // holds their records.
  SaveFailures save(const std::function<void(PersistedText&)>& feed_state,
                    const std::function<std::optional<Settings>()>& take_settings);

 private:
  std::filesystem::path data_dir_;
  std::mutex save_mutex_;     // held for a whole save, copies included
  PersistedText state_text_;  // guarded by save_mutex_
  StateJournal journal_;
  // The last failure logged of each file, empty after a success; guarded by save_mutex_.
  std::string state_failure_;
  std::string settings_failure_;
  std::atomic<std::uint64_t> state_bytes_{0};
};

}  // namespace vyk
