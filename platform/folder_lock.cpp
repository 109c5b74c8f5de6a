#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "engine/core/files.h"

namespace vyk::platform {

namespace {

constexpr const char* kLockFileName = "instance.lock";
// A line longer than this was not written by us.
constexpr std::size_t kMostLineBytes = 4096;

std::string_view this_program_name() {
  // The name the process was started under, without its folder (glibc keeps it).
  return program_invocation_short_name;
}

// The holder's line "<pid> <program>", read through our own descriptor of the file.
LockHolder read_holder(int fd) {
  char buffer[kMostLineBytes];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  LockHolder holder;
  if (n <= 0) return holder;
  std::string_view line(buffer, static_cast<std::size_t>(n));
  if (!line.ends_with('\n')) return holder;  // still being written, or not ours
  line.remove_suffix(1);
  const auto space = line.find(' ');
  if (space == std::string_view::npos || space + 1 == line.size()) return holder;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + space, pid);
  if (ec != std::errc() || end != line.data() + space || pid <= 0) return holder;
  holder.pid = pid;
  holder.program = std::string(line.substr(space + 1));
  return holder;
}

// Says who holds the lock now. A failure to write costs only the message of a refused start.
void write_holder(int fd) {
  const std::string line = fmt::format("{} {}\n", ::getpid(), this_program_name());
  if (::ftruncate(fd, 0) != 0) return;
  std::string_view rest = line;
  off_t offset = 0;
  while (!rest.empty()) {
    const ssize_t n = ::pwrite(fd, rest.data(), rest.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
}

}  // namespace

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool LockHolder::is_this_program() const {
  return pid.has_value() && program == this_program_name();
}

LockAttempt lock_folder(const std::filesystem::path& folder) {
  LockAttempt attempt;
  const std::filesystem::path path = folder / kLockFileName;
  // A file of the program's own like the state files beside it, private like them: a link, a pipe
  // or a folder planted at the name is set aside, never followed or opened.
  auto opened = open_own_file(path, O_RDWR | O_CREAT, 0600);
  if (!opened.ok()) {
    attempt.error = opened.error().io_code();
    return attempt;
  }
  const int fd = opened.value().release();
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) {
      attempt.in_use = true;
      attempt.holder = read_holder(fd);
    } else {
      attempt.error = std::error_code(err, std::generic_category());
    }
    ::close(fd);
    return attempt;
  }
  write_holder(fd);
  attempt.lock = FolderLock(fd, folder);
  return attempt;
}

std::string cannot_lock_text(const std::filesystem::path& folder, std::error_code error) {
  const std::string what = error == std::errc::too_many_symbolic_link_levels
                               ? std::string(kLockIsLinkText)
                               : error.message();
  return fmt::format(kCannotLockText, folder.string(), (folder / kLockFileName).string(), what);
}

std::string folder_in_use_text(const std::filesystem::path& folder, const LockHolder& holder) {
  const std::string who = holder.pid ? fmt::format(kHolderText, holder.program, *holder.pid)
                                     : std::string(kUnknownHolderText);
  return fmt::format(kFolderInUseText, folder.string(), who);
}

}  // namespace vyk::platform
