#include "engine/records/state_files.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "engine/core/files.h"
#include "engine/core/json_error.h"
#include "engine/core/log.h"

namespace vyk {
namespace fs = std::filesystem;

namespace {

// The text a log line carries for a failure: the system's own text for an I/O error.
std::string failure_text(const EngineError& e) {
  return e.is(EngineError::Kind::Io) ? e.text() : e.to_string();
}

// Moves a corrupt state file to "<name>.corrupt-<stamp>" (set_aside), so the next save cannot
// destroy it.
void keep_corrupt_aside(const fs::path& path) {
  auto aside = set_aside(path, "corrupt");
  if (aside.ok()) {
    log::get(log::kFsutil)->warn(fmt::runtime(kKeptCorruptText), aside.value().string());
  } else {
    log::get(log::kFsutil)
        ->warn(fmt::runtime(kKeepCorruptFailedText), path.string(), failure_text(aside.error()));
  }
}

template <class T, class Read>
T load_file(const fs::path& path, Read read, T fallback, std::uint64_t* bytes = nullptr) {
  // Any failure to read (missing, no access) means the default; anything but a regular file at
  // the name (a link, a folder, a pipe) is set aside first.
  auto text = read_own_file(path);
  if (!text.ok()) return fallback;
  if (bytes != nullptr) *bytes = text.value().size();
  auto parsed = read(*text);
  if (parsed.ok()) return std::move(parsed).value();
  log::get(log::kFsutil)
      ->warn(fmt::runtime(kIgnoringCorruptText), path.string(), parsed.error().to_string());
  keep_corrupt_aside(path);
  return fallback;
}

}  // namespace

Result<void> replace_file(const fs::path& target, std::string_view content) {
  VYK_TRY_VOID(create_private_dir(target.parent_path()));
  return write_file_atomic(target, content, {.mode = 0600});
}

Settings load_settings_file(const fs::path& path) {
  return load_file(path, read_settings, Settings::defaults());
}

Persisted load_downloads_file(const fs::path& path, std::uint64_t* bytes) {
  return load_file(path, read_persisted, Persisted{}, bytes);
}

Result<LoadedState> load_state(const fs::path& data_dir) {
  VYK_TRY_VOID(create_private_dir(data_dir));
  // A folder made by an older program, or by hand, may be open to others; the state is not.
  if (auto r = restrict_to_owner(data_dir); !r.ok()) {
    log::get(log::kFsutil)
        ->warn(fmt::runtime(kNotPrivateText), data_dir.string(), r.error().text());
  }
  // A kill in the middle of a save leaves its temporary file; nobody else writes these two.
  remove_atomic_leftovers(data_dir / kSettingsFileName);
  remove_atomic_leftovers(data_dir / kDownloadsFileName);
  remove_atomic_leftovers(data_dir / kJournalFileName);
  LoadedState state;
  state.settings = load_settings_file(data_dir / kSettingsFileName);
  state.persisted = load_downloads_file(data_dir / kDownloadsFileName, &state.downloads_bytes);
  const fs::path journal_path = data_dir / kJournalFileName;
  JournalRead journal = read_journal(journal_path);
  if (journal.too_large) {
    // No run writes this much between two saves: not ours, or damaged; kept for a look.
    log::get(log::kFsutil)
        ->warn(fmt::runtime(kIgnoringCorruptText), journal_path.string(),
               fmt::format("file is larger than {} MiB", kMostJournalBytes >> 20));
    keep_corrupt_aside(journal_path);
    journal = JournalRead{};
  }
  state.journal_seq = std::max(state.persisted.journal_seq, journal.last_seq);
  state.journal_bytes = journal.bytes;
  state.journal_settings = apply_journal(state.persisted, state.settings, std::move(journal));
  return state;
}

namespace {

// Logs the outcome of writing one file. `last` is the failure logged before, kept so that a
// failure that comes again every second fills no log; it is emptied by a success.
void log_write(const Result<void>& written, const fs::path& target, std::string_view failed_text,
               std::string& last) {
  if (written.ok()) {
    if (!last.empty())
      log::get(log::kManager)->info(fmt::runtime(kSavedAgainText), target.string());
    last.clear();
    return;
  }
  const std::string text = failure_text(written.error());
  if (text != last) {
    log::get(log::kManager)->error(fmt::runtime(failed_text), text);
  } else {
    log::get(log::kManager)->debug(fmt::runtime(failed_text), text);
  }
  last = text;
}

}  // namespace

SaveFailures StateSaver::save(const std::function<Persisted()>& take_state,
                              const std::function<std::optional<Settings>()>& take_settings) {
  return save(
      [&](PersistedText& text) {
        Persisted state = take_state();
        text.begin(state.next_id);
        for (const DownloadRecord& r : state.downloads) text.add_copy(r);
        text.set_queues(std::move(state.queues));
      },
      take_settings);
}

SaveFailures StateSaver::save(const std::function<void(PersistedText&)>& feed_state,
                              const std::function<std::optional<Settings>()>& take_settings) {
  std::lock_guard lock(save_mutex_);
  SaveFailures failures;
  const auto note = [&](const Result<void>& written, std::string_view file) {
    if (written.ok() || !failures.text.empty()) return;
    failures.text = fmt::format("{}: {}", file, failure_text(written.error()));
  };

  const fs::path state_path = data_dir_ / kDownloadsFileName;
  // Taken before the copy of the state: every line up to it holds a state that the copy holds or
  // passed.
  const std::uint64_t journal_mark = journal_.mark();
  feed_state(state_text_);
  state_text_.set_journal_seq(journal_mark);
  if (state_text_.unchanged(state_path)) {
    // The file in place is what this save would write, byte for byte.
    state_text_.kept();
  } else {
    const auto state_written = [&]() -> Result<void> {
      VYK_TRY_VOID(create_private_dir(state_path.parent_path()));
      FileHandle written;
      VYK_TRY_VOID(write_file_atomic(
          state_path,
          [&](FileHandle& out) -> Result<void> {
            VYK_TRY_VOID(state_text_.write_to(out));
            // Lines appended since the mark may hold a state older than the one just written:
            // whatever they are about goes into the journal again as it stands now, before the
            // file that says it holds them all is in place.
            return journal_.refresh_after(journal_mark);
          },
          {.mode = 0600}, &written));
      state_text_.written(std::move(written));
      return {};
    }();
    if (state_written.ok()) {
      state_bytes_.store(state_text_.size());
    } else {
      state_text_.not_written();
    }
    log_write(state_written, state_path, kSavingStateFailedText, state_failure_);
    note(state_written, kDownloadsFileName);
    failures.state = !state_written.ok();
  }

  if (const std::optional<Settings> settings = take_settings()) {
    const fs::path settings_path = data_dir_ / kSettingsFileName;
    const std::string settings_text = serialize_settings(*settings, /*pretty=*/true);
    // A settings change that came back to what the file holds writes nothing.
    // (Read without following a link or waiting on a pipe; the write replaces either.)
    auto held = read_file_bounded(settings_path, settings_text.size(), Links::Refuse);
    if (held.ok() && held.value() == settings_text) {
      journal_.settings_saved(*settings);
    } else {
      const auto settings_written = replace_file(settings_path, settings_text);
      log_write(settings_written, settings_path, kSavingSettingsFailedText, settings_failure_);
      note(settings_written, kSettingsFileName);
      failures.settings = !settings_written.ok();
      if (settings_written.ok()) journal_.settings_saved(*settings);
    }
  }
  // downloads.json holds what the journal's lines up to the mark held.
  if (!failures.state) journal_.drop_through(journal_mark);
  return failures;
}

}  // namespace vyk
