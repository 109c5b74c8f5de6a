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

// "20250301T123005Z".
std::string utc_stamp() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss<std::chrono::seconds> tod(now - day);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count());
}

// Renames a corrupt state file to "<name>.corrupt-<stamp>", never replacing an earlier one kept
// the same way (a second corrupt file within the same second gets "-2", "-3", ...).
void keep_corrupt_aside(const fs::path& path) {
  const std::string base = path.string() + ".corrupt-" + utc_stamp();
  for (int n = 1; n < 100; ++n) {
    const std::string aside = n == 1 ? base : fmt::format("{}-{}", base, n);
    // Hard link then unlink: unlike rename, linking never replaces an existing file.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      log::get(log::kFsutil)->warn(fmt::runtime(kKeptCorruptText), aside);
      return;
    }
    if (errno == EEXIST) continue;
    // Some file systems have no hard links; fall back to a rename onto a free name.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
      if (::access(aside.c_str(), F_OK) == 0) continue;
      if (::rename(path.c_str(), aside.c_str()) == 0) {
        log::get(log::kFsutil)->warn(fmt::runtime(kKeptCorruptText), aside);
        return;
      }
    }
    break;
  }
  log::get(log::kFsutil)
      ->warn(fmt::runtime(kKeepCorruptFailedText), path.string(),
             std::error_code(errno, std::generic_category()).message());
}

template <class T, class Read>
T load_file(const fs::path& path, Read read, T fallback) {
  // Any failure to read (missing, a folder, a FIFO) means the default; the file stays as it is.
  auto text = read_file_bounded(path, UINT64_MAX);
  if (!text.ok()) return fallback;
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

Persisted load_downloads_file(const fs::path& path) {
  return load_file(path, read_persisted, Persisted{});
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
  state.persisted = load_downloads_file(data_dir / kDownloadsFileName);
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(data_dir / kDownloadsFileName, ec);
  if (!ec) state.downloads_bytes = bytes;
  JournalRead journal = read_journal(data_dir / kJournalFileName);
  state.journal_bytes = journal.bytes;
  apply_journal(state.persisted, std::move(journal.records));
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
  // Taken before the copy of the state: every line before it holds a record that the copy holds
  // as it was then or later.
  const std::uint64_t journal_mark = journal_.mark();
  feed_state(state_text_);
  if (state_text_.unchanged(state_path)) {
    // The file in place is what this save would write, byte for byte.
    state_text_.kept();
  } else {
    const auto state_written = [&]() -> Result<void> {
      VYK_TRY_VOID(create_private_dir(state_path.parent_path()));
      FileHandle written;
      VYK_TRY_VOID(write_file_atomic(
          state_path, [&](FileHandle& out) { return state_text_.write_to(out); }, {.mode = 0600},
          &written));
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
  // downloads.json holds what the journal's lines before the mark held.
  if (!failures.state) journal_.drop_before(journal_mark);

  const std::optional<Settings> settings = take_settings();
  if (!settings) return failures;
  const fs::path settings_path = data_dir_ / kSettingsFileName;
  const std::string settings_text = serialize_settings(*settings, /*pretty=*/true);
  // A settings change that came back to what the file holds writes nothing.
  if (auto held = read_file_bounded(settings_path, settings_text.size());
      held.ok() && *held == settings_text) {
    return failures;
  }
  const auto settings_written = replace_file(settings_path, settings_text);
  log_write(settings_written, settings_path, kSavingSettingsFailedText, settings_failure_);
  note(settings_written, kSettingsFileName);
  failures.settings = !settings_written.ok();
  return failures;
}

}  // namespace vyk
