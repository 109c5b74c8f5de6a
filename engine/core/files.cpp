#include "engine/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engine/core/file_texts.h"
#include "engine/core/log.h"

namespace vyk {
namespace {

EngineError last_io_error() {
  return EngineError::io_from_errno(errno);
}

// A bound as people write it: "8 MiB", "2 KiB", else "1000 bytes".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<FileHandle> FileHandle::open(const std::filesystem::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return last_io_error();
  return FileHandle(fd);
}

Result<FileHandle> FileHandle::open_at(int dir_fd, const std::string& name, int flags,
                                       mode_t mode) {
  const int fd = ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return last_io_error();
  return FileHandle(fd);
}

Result<FileHandle> FileHandle::open_existing_for_write(const std::filesystem::path& path) {
  return open(path, O_WRONLY | O_NOFOLLOW);
}

Result<FileHandle> FileHandle::create_empty(const std::filesystem::path& path, mode_t mode) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
}

Result<FileHandle> FileHandle::create_new(const std::filesystem::path& path, mode_t mode) {
  // O_EXCL alone already refuses a link at the path; O_NOFOLLOW says so once more.
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

Result<FileHandle> FileHandle::open_for_read(const std::filesystem::path& path) {
  return open(path, O_RDONLY);
}

Result<void> FileHandle::set_sparse() {
  return {};
}

Result<void> FileHandle::set_len(std::uint64_t len) {
  if (len > static_cast<std::uint64_t>(INT64_MAX)) return EngineError::io_from_errno(EFBIG);
  while (::ftruncate(fd_, static_cast<off_t>(len)) != 0) {
    if (errno != EINTR) return last_io_error();
  }
  return {};
}

Result<void> FileHandle::sync() {
  if (::fsync(fd_) != 0) return last_io_error();
  return {};
}

Result<void> FileHandle::write_all_at(std::span<const char> data, std::uint64_t offset) {
  while (!data.empty()) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EngineError::io_from_errno(EFBIG);
    const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_io_error();
    }
    if (n == 0) return EngineError::io_from_errno(EIO);
    data = data.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> FileHandle::write_all(std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_io_error();
    }
    if (n == 0) return EngineError::io_from_errno(EIO);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> FileHandle::read_some(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_io_error();
  }
}

std::uint64_t FileHandle::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

PathEntry entry_of(const struct stat& st) {
  PathEntry entry;
  if (S_ISREG(st.st_mode)) {
    entry.kind = PathEntry::Kind::Regular;
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = PathEntry::Kind::Link;
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = PathEntry::Kind::Folder;
  } else {
    entry.kind = PathEntry::Kind::Other;
  }
  entry.identity = FileIdentity{.device = st.st_dev, .inode = st.st_ino};
  entry.size = static_cast<std::uint64_t>(st.st_size);
  entry.owner = st.st_uid;
  entry.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return entry;
}

}  // namespace

PathEntry look_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    PathEntry none;
    none.kind = errno == ENOENT ? PathEntry::Kind::Missing : PathEntry::Kind::Other;
    return none;
  }
  return entry_of(st);
}

Result<PathEntry> FileHandle::entry() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_io_error();
  return entry_of(st);
}

void FileHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> FileHandle::close_checked() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return last_io_error();
  return {};
}

Result<void> sync_folder(const std::filesystem::path& dir) {
  FileHandle folder = VYK_TRY(FileHandle::open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY));
  VYK_TRY_VOID(folder.sync());
  return folder.close_checked();
}

namespace {

constexpr std::string_view kNotRegularText = "not a regular file";
constexpr std::string_view kLargerThanText = "file is larger than ";

constexpr std::string_view kTempExtension = ".tmp";
constexpr std::size_t kSuffix = 6;

struct TempFile {
  FileHandle file;
  std::filesystem::path path;
};

// A hidden sibling of `target` that did not exist before, so no file of anybody else's is ever
// truncated and no link is followed (O_EXCL refuses any existing name, a link included; O_NOFOLLOW
// says so once more). Created with `mode`, which the kernel cuts by the umask.
Result<TempFile> create_unique_sibling(const std::filesystem::path& target, mode_t mode) {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string name = target.filename().string();
  // ".", ".", the suffix and ".tmp" must fit in one file name with the target's own.
  const std::size_t room = NAME_MAX - kSuffix - 2 - kTempExtension.size();
  if (name.size() > room) name.resize(room);
  const std::string prefix = "." + name + ".";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  // 62^6 names: a hundred clashes in a row means something else is wrong.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix;
    for (std::size_t i = 0; i < kSuffix; ++i) candidate += kChars[pick(random)];
    candidate += kTempExtension;
    TempFile temp{{}, dir / candidate};
    auto file = FileHandle::open(temp.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (file.ok()) {
      temp.file = std::move(file).value();
      return temp;
    }
    if (file.error().io_code() != std::errc::file_exists) return std::move(file).error();
  }
  return EngineError::io_from_errno(EEXIST);
}

// What `put_in_place` may put its file in the place of.
bool replaceable(const struct stat& st, WriteTarget whose) {
  if (S_ISREG(st.st_mode)) return whose == WriteTarget::Own || st.st_nlink == 1;
  return whose == WriteTarget::Own && S_ISLNK(st.st_mode);
}

EngineError changed_meanwhile() {
  return EngineError::io(std::make_error_code(std::errc::resource_unavailable_try_again),
                         std::string(file_texts::kChangedMeanwhile));
}

EngineError not_replaceable(const struct stat& st);

bool renames_unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP;
}

// Renames the filled temporary file (`ours`) over `target`, never over anything the write may
// not replace. The look before it cannot see what is put at the name in between, so the rename
// itself decides: with nothing there, a rename that refuses an existing target; with something
// there, an exchange of the two names, after which what came out is looked at and, when it may not
// be replaced (a pipe put there meanwhile, say), exchanged back and named. A file system without
// these renames gets the plain rename after `recheck`, its last look.
Result<void> put_in_place(const std::filesystem::path& temp, const FileIdentity& ours,
                          const std::filesystem::path& target, WriteTarget whose,
                          const std::function<Result<void>()>& recheck) {
  // Each round ends unless what stood there vanished or changed between two renames.
  for (int round = 0; round < 8; ++round) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    int err = errno;
    if (renames_unsupported(err)) break;
    if (err != EEXIST) return EngineError::io_from_errno(err);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      err = errno;
      if (err == ENOENT) continue;
      if (renames_unsupported(err)) break;
      return EngineError::io_from_errno(err);
    }
    // What stood at the target is now at the temporary name.
    struct stat out {};
    if (::lstat(temp.c_str(), &out) != 0) return {};
    if (replaceable(out, whose)) {
      ::unlink(temp.c_str());
      return {};
    }
    (void)::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    struct stat back {};
    if (::lstat(temp.c_str(), &back) == 0 && back.st_dev == ours.device &&
        back.st_ino == ours.inode) {
      ::unlink(temp.c_str());
    }
    return not_replaceable(out);
  }
  VYK_TRY_VOID(recheck());
  if (::rename(temp.c_str(), target.c_str()) != 0) return last_io_error();
  return {};
}

// Sets the temporary file's rights, fills it, makes it durable and puts it in the target's place.
Result<void> fill_and_rename(TempFile& temp, const std::filesystem::path& target,
                             const std::function<Result<void>(FileHandle&)>& fill,
                             std::optional<mode_t> kept_mode, FileHandle* written,
                             WriteTarget whose, const std::function<Result<void>()>& recheck) {
  if (kept_mode && ::fchmod(temp.file.fd(), *kept_mode) != 0) return last_io_error();
  VYK_TRY_VOID(fill(temp.file));
  VYK_TRY_VOID(temp.file.sync());
  // Opened by the name only this call made, before the rename: the same file.
  FileHandle reader;
  if (written != nullptr) {
    reader = VYK_TRY(FileHandle::open(temp.path, O_RDONLY | O_NOFOLLOW));
  }
  const PathEntry ours = VYK_TRY(temp.file.entry());
  VYK_TRY_VOID(temp.file.close_checked());
  VYK_TRY_VOID(recheck());
  VYK_TRY_VOID(put_in_place(temp.path, ours.identity, target, whose, recheck));
  if (written != nullptr) *written = std::move(reader);
  return {};
}

// The file a whole-file write replaces: a regular file (with its rights) or nothing there yet.
struct FoundTarget {
  std::filesystem::path path;
  std::optional<mode_t> mode;  // present for a regular file
};

// What a stat says stands there, when it is not a regular file.
std::string_view kind_text(mode_t mode) {
  if (S_ISDIR(mode)) return file_texts::kFolder;
  if (S_ISFIFO(mode)) return file_texts::kFifo;
  if (S_ISCHR(mode)) return file_texts::kCharacterDevice;
  if (S_ISBLK(mode)) return file_texts::kBlockDevice;
  if (S_ISSOCK(mode)) return file_texts::kSocket;
  return file_texts::kSomethingElse;
}

// The text of a symbolic link, whatever its length.
Result<std::string> link_text(const std::filesystem::path& link, std::size_t announced) {
  std::string text(std::max<std::size_t>(announced, 64) + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
    if (n < 0) return last_io_error();
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// Looks at what stands at `target`, following links there for a file the user named.
Result<FoundTarget> find_write_target(const std::filesystem::path& target, WriteTarget whose) {
  // As many links in a row as the system itself follows before it gives up (ELOOP).
  constexpr int kMostLinks = 40;
  std::filesystem::path path = target;
  bool through_link = false;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return FoundTarget{path, std::nullopt};
      return last_io_error();
    }
    // The program's own file: the link itself is what the rename replaces.
    if (S_ISLNK(st.st_mode) && whose == WriteTarget::Own) return FoundTarget{path, std::nullopt};
    if (S_ISLNK(st.st_mode)) {
      if (links == kMostLinks) return EngineError::io_from_errno(ELOOP);
      auto next = link_text(path, static_cast<std::size_t>(st.st_size));
      if (!next.ok()) {
        const std::error_code code = next.error().io_code();
        // The link went (or became something else) between the two looks: look again.
        if (code != std::errc::invalid_argument && code != std::errc::no_such_file_or_directory) {
          return std::move(next).error();
        }
        if (links + 1 == kMostLinks) return changed_meanwhile();
        path = target;
        through_link = false;
        continue;
      }
      const std::filesystem::path to(*next);
      path = to.is_absolute() ? to : path.parent_path() / to;
      through_link = true;
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      if (st.st_nlink > 1 && whose == WriteTarget::Named) {
        return EngineError::io(std::make_error_code(std::errc::too_many_links),
                               std::string(file_texts::kHasOtherNames));
      }
      return FoundTarget{path, st.st_mode & 07777};
    }
    if (through_link) {
      const auto code =
          S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument;
      return EngineError::io(std::make_error_code(code),
                             fmt::format(file_texts::kLeadsToNotRegular,
                                         path.lexically_normal().string(), kind_text(st.st_mode)));
    }
    return not_replaceable(st);
  }
}

EngineError not_replaceable(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EngineError::io(std::make_error_code(std::errc::is_a_directory));
  if (S_ISREG(st.st_mode)) {
    return EngineError::io(std::make_error_code(std::errc::too_many_links),
                           std::string(file_texts::kHasOtherNames));
  }
  if (S_ISLNK(st.st_mode)) return changed_meanwhile();
  return EngineError::io(std::make_error_code(std::errc::invalid_argument),
                         fmt::format(file_texts::kIsNotRegular, kind_text(st.st_mode)));
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const AtomicWriteOptions& options) {
  return write_file_atomic(
      target,
      [bytes](FileHandle& file) { return file.write_all(std::span(bytes.data(), bytes.size())); },
      options);
}

Result<void> write_file_atomic(const std::filesystem::path& target,
                               const std::function<Result<void>(FileHandle&)>& fill,
                               const AtomicWriteOptions& options, FileHandle* written) {
  const FoundTarget found = VYK_TRY(find_write_target(target, options.target));
  std::optional<mode_t> kept_mode;
  if (options.keep_target_mode && found.mode) kept_mode = *found.mode;
  TempFile temp = VYK_TRY(create_unique_sibling(found.path, options.mode));
  // What stands there is looked at again after the fill, which may take a while: a pipe or a
  // device put there meanwhile is not replaced either.
  const auto recheck = [&]() -> Result<void> {
    const FoundTarget again = VYK_TRY(find_write_target(target, options.target));
    if (again.path != found.path) return changed_meanwhile();
    return {};
  };
  if (auto done =
          fill_and_rename(temp, found.path, fill, kept_mode, written, options.target, recheck);
      !done.ok()) {
    temp.file.close();
    ::unlink(temp.path.c_str());
    return done;
  }
  if (options.sync == SyncFolder::No) return {};
  return sync_folder(found.path.parent_path());
}

std::size_t remove_atomic_leftovers(const std::filesystem::path& target) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string name = target.filename().string();
  const std::size_t room = NAME_MAX - kSuffix - 2 - kTempExtension.size();
  if (name.size() > room) name.resize(room);
  const std::string prefix = "." + name + ".";
  const std::size_t length = prefix.size() + kSuffix + kTempExtension.size();
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() != length || !entry.starts_with(prefix) || !entry.ends_with(kTempExtension))
      continue;
    // Only what a save could have left: a regular file (a link is removed, never followed).
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<void> create_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return EngineError::io(std::make_error_code(std::errc::not_a_directory));
  }
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) VYK_TRY_VOID(create_private_dir(parent));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_io_error();
  if (::stat(dir.c_str(), &st) != 0) return last_io_error();
  if (!S_ISDIR(st.st_mode))
    return EngineError::io(std::make_error_code(std::errc::not_a_directory));
  return {};
}

Result<void> restrict_to_owner(const std::filesystem::path& dir) {
  // The rights are read and changed on one open descriptor, so the folder cannot be swapped for
  // something else in between.
  FileHandle folder = VYK_TRY(FileHandle::open(dir, O_RDONLY | O_DIRECTORY));
  struct stat st {};
  if (::fstat(folder.fd(), &st) != 0) return last_io_error();
  const mode_t rights = st.st_mode & 07777;
  if ((rights & 077) == 0) return {};
  if (::fchmod(folder.fd(), rights & ~static_cast<mode_t>(077)) != 0) return last_io_error();
  return {};
}

namespace {

// The rest of an open regular file, of at most `max_bytes`.
Result<std::string> read_whole(FileHandle& file, std::uint64_t max_bytes) {
  const auto too_large = [&] {
    return EngineError::io(std::make_error_code(std::errc::file_too_large),
                           fmt::format("{}{}", kLargerThanText, size_text(max_bytes)));
  };
  const std::uint64_t announced = file.size();
  if (announced > max_bytes) return too_large();

  std::string data;
  data.reserve(static_cast<std::size_t>(announced));
  char buffer[65536];
  for (;;) {
    const std::size_t n = VYK_TRY(file.read_some(buffer));
    if (n == 0) return data;
    if (data.size() + n > max_bytes) return too_large();
    data.append(buffer, n);
  }
}

}  // namespace

Result<std::string> read_file_bounded(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      Links links) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer, and O_NOCTTY a terminal
  // from becoming ours; the type is checked on the open descriptor, so nothing can swap the file
  // between the look and the read.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  FileHandle file = VYK_TRY(FileHandle::open(path, flags));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return last_io_error();
  if (!S_ISREG(st.st_mode)) {
    return EngineError::io(std::make_error_code(std::errc::invalid_argument),
                           std::string(kNotRegularText));
  }
  return read_whole(file, max_bytes);
}

Result<std::string> read_own_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  FileHandle file = VYK_TRY(open_own_file(path, O_RDONLY));
  return read_whole(file, max_bytes);
}

namespace {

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

// Renames `from` to `to` unless something stands at `to` (EEXIST then).
int rename_if_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the no-replace rename: a hard link refuses a taken name the same way
  // (a folder has none; neither has FAT).
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Result<std::filesystem::path> set_aside(const std::filesystem::path& path, std::string_view word) {
  const std::string base = fmt::format("{}.{}-{}", path.string(), word, utc_stamp());
  // Two in the same second get "-2", "-3", ...; a hundred means something else is wrong.
  for (int n = 1; n < 100; ++n) {
    std::filesystem::path aside = n == 1 ? base : fmt::format("{}-{}", base, n);
    const int error = rename_if_free(path, aside);
    if (error == 0) return aside;
    if (error != EEXIST) return EngineError::io_from_errno(error);
  }
  return EngineError::io_from_errno(EEXIST);
}

namespace {

// What a stat says stands there, a link included.
std::string_view own_kind_text(mode_t mode) {
  return S_ISLNK(mode) ? file_texts::kLink : kind_text(mode);
}

// Moves a thing that is not a regular file away from a name of the program's own.
Result<void> set_aside_foreign(const std::filesystem::path& path, mode_t mode) {
  const std::string_view what = own_kind_text(mode);
  auto aside = set_aside(path, "aside");
  if (!aside.ok()) {
    return EngineError::io(aside.error().io_code(), fmt::format(file_texts::kIsNotRegular, what));
  }
  log::get(log::kFsutil)
      ->warn(fmt::runtime(file_texts::kSetAsideText), path.string(), what, aside.value().string());
  return {};
}

}  // namespace

Result<FileHandle> open_own_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // A few rounds: each sets aside one thing that something else keeps putting at the name.
  for (int round = 0; round < 4; ++round) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      VYK_TRY_VOID(set_aside_foreign(path, st.st_mode));
      continue;
    }
    const int fd =
        ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
      const int error = errno;
      // Put there since the look: a link (ELOOP), or a pipe with no reader for a write (ENXIO).
      if ((error == ELOOP || error == ENXIO) && ::lstat(path.c_str(), &st) == 0 &&
          !S_ISREG(st.st_mode)) {
        VYK_TRY_VOID(set_aside_foreign(path, st.st_mode));
        continue;
      }
      return EngineError::io_from_errno(error);
    }
    FileHandle file = FileHandle::adopt(fd);
    if (::fstat(fd, &st) != 0) return last_io_error();
    if (!S_ISREG(st.st_mode)) {
      file.close();
      // Only what still stands at the name is moved: a regular file there now is left alone.
      struct stat now {};
      if (::lstat(path.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
        VYK_TRY_VOID(set_aside_foreign(path, now.st_mode));
      }
      continue;
    }
    // A regular file never blocks; later reads and writes need not see the flag.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
  }
  return EngineError::io_from_errno(EAGAIN);
}

bool is_bounded_read_refusal(const EngineError& error) {
  if (!error.is(EngineError::Kind::Io)) return false;
  const std::error_code code = error.io_code();
  return (code == std::errc::invalid_argument && error.text() == kNotRegularText) ||
         (code == std::errc::file_too_large && error.text().starts_with(kLargerThanText));
}

}  // namespace vyk
