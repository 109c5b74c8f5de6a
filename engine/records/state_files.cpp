#include "engine/records/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "engine/core/json_error.h"
#include "engine/core/log.h"

namespace vyk {
namespace fs = std::filesystem;

namespace {

// The text a log line carries for a failure: the system's own text for an I/O error.
std::string failure_text(const EngineError& e) {
  return e.is(EngineError::Kind::Io) ? e.text() : e.to_string();
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error a delayed write might surface here.
  Result<void> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return EngineError::io_from_errno(errno);
    return {};
  }

 private:
  int fd_;
};

// The whole file, or nullopt when it cannot be read for any reason.
std::optional<std::string> read_whole_file(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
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
  auto text = read_whole_file(path);
  if (!text) return fallback;
  auto parsed = read(*text);
  if (parsed.ok()) return std::move(parsed).value();
  log::get(log::kFsutil)
      ->warn(fmt::runtime(kIgnoringCorruptText), path.string(), parsed.error().to_string());
  keep_corrupt_aside(path);
  return fallback;
}

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return EngineError::io_from_errno(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sync_dir(const fs::path& dir) {
  FileDescriptor fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return EngineError::io_from_errno(errno);
  if (::fsync(fd.get()) != 0) return EngineError::io_from_errno(errno);
  return fd.close();
}

}  // namespace

Result<void> create_private_dir(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return EngineError::io(std::make_error_code(std::errc::not_a_directory));
  }
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) VYK_TRY_VOID(create_private_dir(parent));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return EngineError::io_from_errno(errno);
  if (::stat(dir.c_str(), &st) != 0) return EngineError::io_from_errno(errno);
  if (!S_ISDIR(st.st_mode))
    return EngineError::io(std::make_error_code(std::errc::not_a_directory));
  return {};
}

Result<void> replace_file(const fs::path& target, std::string_view content) {
  const fs::path dir = target.parent_path();
  VYK_TRY_VOID(create_private_dir(dir));
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return EngineError::io_from_errno(errno);
  // A temporary file left by an older program may carry wider rights; the rename keeps them.
  if (::fchmod(fd.get(), 0600) != 0) return EngineError::io_from_errno(errno);
  VYK_TRY_VOID(write_all(fd.get(), content));
  if (::fsync(fd.get()) != 0) return EngineError::io_from_errno(errno);
  VYK_TRY_VOID(fd.close());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return EngineError::io_from_errno(errno);
  // The rename is durable only once the folder's entry is on the device.
  return sync_dir(dir);
}

Settings load_settings_file(const fs::path& path) {
  return load_file(path, read_settings, Settings::defaults());
}

Persisted load_downloads_file(const fs::path& path) {
  return load_file(path, read_persisted, Persisted{});
}

Result<LoadedState> load_state(const fs::path& data_dir) {
  VYK_TRY_VOID(create_private_dir(data_dir));
  LoadedState state;
  state.settings = load_settings_file(data_dir / kSettingsFileName);
  state.persisted = load_downloads_file(data_dir / kDownloadsFileName);
  return state;
}

void StateSaver::save(const std::function<Persisted()>& take_state,
                      const std::function<std::optional<Settings>()>& take_settings) {
  std::lock_guard lock(save_mutex_);
  const std::string state_text = serialize_persisted(take_state());
  if (auto r = replace_file(data_dir_ / kDownloadsFileName, state_text); !r.ok()) {
    log::get(log::kManager)->error(fmt::runtime(kSavingStateFailedText), failure_text(r.error()));
  }
  const std::optional<Settings> settings = take_settings();
  if (!settings) return;
  const std::string settings_text = serialize_settings(*settings, /*pretty=*/true);
  if (auto r = replace_file(data_dir_ / kSettingsFileName, settings_text); !r.ok()) {
    log::get(log::kManager)
        ->error(fmt::runtime(kSavingSettingsFailedText), failure_text(r.error()));
  }
}

}  // namespace vyk
