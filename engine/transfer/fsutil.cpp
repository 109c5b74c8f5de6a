#include "engine/transfer/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/transfer/file_names.h"
#include "engine/transfer/job_texts.h"

namespace vyk {
namespace {

EngineError last_io_error() {
  return EngineError::io_from_errno(errno);
}

class PartFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "part file"; }
  std::string message(int value) const override {
    switch (static_cast<PartFileFault>(value)) {
      case PartFileFault::InTheWay:
        return "in the way";
      case PartFileFault::Link:
        return "a link";
      case PartFileFault::Replaced:
        return "removed or replaced";
      case PartFileFault::Shortened:
        return "shortened";
    }
    return "part file fault";
  }
};

const std::error_category& part_file_category() {
  static const PartFileCategory category;
  return category;
}

std::error_code code_of(PartFileFault fault) {
  return {static_cast<int>(fault), part_file_category()};
}

constexpr std::size_t kCopyBuffer = 1024 * 1024;

// Copies the regular file `from` (never through a link) into the open file `to`, with its rights.
Result<void> copy_regular_file(const std::filesystem::path& from, FileHandle& to) {
  FileHandle source =
      VYK_TRY(FileHandle::open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (::fstat(source.fd(), &st) != 0) return last_io_error();
  if (!S_ISREG(st.st_mode)) return EngineError::io_from_errno(EINVAL);
  if (::fchmod(to.fd(), st.st_mode & 07777) != 0) return last_io_error();
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const std::size_t n = VYK_TRY(source.read_some(buffer));
    if (n == 0) break;
    VYK_TRY_VOID(to.write_all(std::span<const char>(buffer.data(), n)));
  }
  // The moved file keeps the time its content last changed, as a rename would.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(to.fd(), times) != 0) return last_io_error();
  return {};
}

}  // namespace

std::filesystem::path final_file_path(const DownloadRecord& record) {
  return std::filesystem::path(record.save_dir) / record.file_name;
}

std::filesystem::path part_file_path(const DownloadRecord& record) {
  return std::filesystem::path(record.save_dir) / (record.file_name + std::string(kPartSuffix));
}

std::filesystem::path parts_dir_path(const DownloadRecord& record) {
  return std::filesystem::path(record.save_dir) / (record.file_name + std::string(kPartsSuffix));
}

EngineError part_file_error(PartFileFault fault, const std::filesystem::path& path) {
  const char* text = job_texts::kPartFileReplaced;
  if (fault == PartFileFault::InTheWay) text = job_texts::kPartFileInTheWay;
  if (fault == PartFileFault::Link) text = job_texts::kPartFileIsLink;
  return EngineError::io(code_of(fault), fmt::format(fmt::runtime(text), path.string()));
}

EngineError part_file_shortened(const std::filesystem::path& path, std::uint64_t length,
                                std::uint64_t expected) {
  return EngineError::io(
      code_of(PartFileFault::Shortened),
      fmt::format(fmt::runtime(job_texts::kPartFileShortened), path.string(), length, expected));
}

std::optional<PartFileFault> part_file_fault(const EngineError& error) {
  if (!error.is(EngineError::Kind::Io) || error.io_code().category() != part_file_category())
    return std::nullopt;
  return static_cast<PartFileFault>(error.io_code().value());
}

bool is_own_download_file(const PathEntry& entry, PathEntry::Kind kind, bool held_elsewhere) {
  return entry.kind == kind && entry.owner == ::geteuid() && !held_elsewhere;
}

namespace {

TempLook look_at_temp(std::filesystem::path path, const std::string& dir, std::string name,
                      PathEntry::Kind kind, const HeldElsewhere& held) {
  TempLook look{.path = std::move(path), .entry = {}, .held_elsewhere = false, .own = false};
  look.entry = look_at(look.path);
  if (look.entry.kind == PathEntry::Kind::Missing) return look;
  look.held_elsewhere = held && held(dir, name);
  look.own = is_own_download_file(look.entry, kind, look.held_elsewhere);
  return look;
}

}  // namespace

TempLook look_at_part_file(const std::string& save_dir, const std::string& file_name,
                           const HeldElsewhere& held) {
  const std::string name = file_name + std::string(kPartSuffix);
  return look_at_temp(std::filesystem::path(save_dir) / name, save_dir, name,
                      PathEntry::Kind::Regular, held);
}

TempLook look_at_part_file(const DownloadRecord& record, const HeldElsewhere& held) {
  return look_at_part_file(record.save_dir, record.file_name, held);
}

TempLook look_at_parts_dir(const DownloadRecord& record, const HeldElsewhere& held) {
  return look_at_temp(parts_dir_path(record), record.save_dir,
                      record.file_name + std::string(kPartsSuffix), PathEntry::Kind::Folder, held);
}

namespace {

// A FAT volume keeps modification times to two seconds; one read back after a remount is rounded.
constexpr std::int64_t kTimeSlackNs = 2'000'000'000;

std::int64_t ns_of(const Timestamp& t) {
  return t.time_since_epoch().count();
}

}  // namespace

FileStamp stamp_of(const PathEntry& entry) {
  return FileStamp{.size = entry.size,
                   .modified = Timestamp(std::chrono::nanoseconds(entry.modified_ns))};
}

bool is_own_finished_file(const DownloadRecord& record, const PathEntry& entry) {
  if (entry.kind != PathEntry::Kind::Regular || entry.owner != ::geteuid()) return false;
  if (record.finished_file) {
    const std::int64_t kept = ns_of(record.finished_file->modified);
    return entry.size == record.finished_file->size && entry.modified_ns >= kept - kTimeSlackNs &&
           entry.modified_ns <= kept + kTimeSlackNs;
  }
  // An older record: its file was last written before it finished, and one put at its name later
  // was written later (or has another length).
  return record.size && entry.size == *record.size && record.finished_at &&
         entry.modified_ns <= ns_of(*record.finished_at) + kTimeSlackNs;
}

Result<FileHandle> create_part_file(const std::filesystem::path& path) {
  auto created = FileHandle::create_new(path);
  if (created.ok() || created.error().io_code() != std::errc::file_exists) return created;
  const bool link = look_at(path).kind == PathEntry::Kind::Link;
  return part_file_error(link ? PartFileFault::Link : PartFileFault::InTheWay, path);
}

Result<FileHandle> open_part_file(const std::filesystem::path& path, const FileIdentity& expected) {
  // O_NONBLOCK: a FIFO put at the name would otherwise hold the open until a reader came; a
  // regular file's writes do not heed it.
  auto opened = FileHandle::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!opened.ok()) {
    if (opened.error().io_code() == std::errc::too_many_symbolic_link_levels)
      return part_file_error(PartFileFault::Link, path);
    return opened;
  }
  const PathEntry entry = VYK_TRY(opened->entry());
  if (entry.kind != PathEntry::Kind::Regular || entry.identity != expected)
    return part_file_error(PartFileFault::Replaced, path);
  return opened;
}

Result<void> check_part_file_name(const std::filesystem::path& path, const FileIdentity& expected) {
  const PathEntry entry = look_at(path);
  if (entry.kind == PathEntry::Kind::Link) return part_file_error(PartFileFault::Link, path);
  if (entry.kind != PathEntry::Kind::Regular || entry.identity != expected)
    return part_file_error(PartFileFault::Replaced, path);
  return {};
}

void remove_temp_files(const DownloadRecord& record, const HeldElsewhere& held) {
  // A link at a name of the download's own goes too, never what it points to.
  const auto lone_link = [](const TempLook& look) {
    return look.entry.kind == PathEntry::Kind::Link && !look.held_elsewhere;
  };
  const TempLook part = look_at_part_file(record, held);
  if (part.own || lone_link(part)) ::unlink(part.path.c_str());
  const TempLook parts = look_at_parts_dir(record, held);
  if (parts.own) {
    std::error_code ec;
    std::filesystem::remove_all(parts.path, ec);
  } else if (lone_link(parts)) {
    ::unlink(parts.path.c_str());
  }
}

std::optional<std::filesystem::path> remove_download_files(const DownloadRecord& record,
                                                           bool delete_final,
                                                           const HeldElsewhere& held) {
  remove_temp_files(record, held);
  if (!delete_final || record.status != DownloadStatus::Completed) return std::nullopt;
  const std::filesystem::path target = final_file_path(record);
  const PathEntry entry = look_at(target);
  if (entry.kind == PathEntry::Kind::Missing) return std::nullopt;
  // A link at the name goes, never what it points to; any other file only when it is the one
  // the download finished.
  if (entry.kind == PathEntry::Kind::Link || is_own_finished_file(record, entry)) {
    ::unlink(target.c_str());
    return std::nullopt;
  }
  return target;
}

Result<void> make_name_durable(const std::filesystem::path& path) {
  auto synced = sync_folder(path.has_parent_path() ? path.parent_path() : ".");
  if (synced.ok()) return {};
  // Some file systems (FUSE ones among them) take no flush of a folder; their names are as
  // durable as they make them.
  const std::error_code code = synced.error().io_code();
  if (code == std::errc::invalid_argument || code == std::errc::not_supported ||
      code == std::errc::function_not_supported || code == std::errc::read_only_file_system) {
    return {};
  }
  return synced;
}

namespace {

constexpr std::string_view kMovePrefix = ".vykmove-";
constexpr std::size_t kMoveRandom = 6;

bool is_move_leftover_name(std::string_view name) {
  if (name.size() != kMovePrefix.size() + kMoveRandom || !name.starts_with(kMovePrefix)) {
    return false;
  }
  for (const char c : name.substr(kMovePrefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::size_t remove_move_leftovers(const std::filesystem::path& dir) {
  auto folder = FileHandle::open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  if (!folder.ok()) return 0;
  std::vector<std::string> names;
  {
    const int fd = ::dup(folder->fd());
    if (fd < 0) return 0;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return 0;
    }
    while (const dirent* e = ::readdir(d)) {
      if (is_move_leftover_name(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    auto file =
        FileHandle::open_at(folder->fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!file.ok()) continue;
    const auto entry = file->entry();
    if (!entry.ok() || entry->kind != PathEntry::Kind::Regular || entry->owner != ::geteuid()) {
      continue;
    }
    // A move that runs holds its copy locked until the copy has its name.
    if (::flock(file->fd(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat st {};
    if (::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_ino != entry->identity.inode || st.st_dev != entry->identity.device) {
      continue;
    }
    if (::unlinkat(folder->fd(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_io_error();
  return {};
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return EngineError::io_from_errno(err);
  // A file system without the no-replace rename: a hard link fails the same way on a taken name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  const int link_err = errno;
  if (link_err == EEXIST) return EngineError::io_from_errno(EEXIST);
  // No hard links either (FAT and the like): check, then rename; a small window remains.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EngineError::io_from_errno(EEXIST);
  return rename_file(from, to);
}

Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::filesystem::path dir = to.has_parent_path() ? to.parent_path() : ".";
  const std::filesystem::path from_dir = from.has_parent_path() ? from.parent_path() : ".";
  (void)remove_move_leftovers(dir);
  if (::rename(from.c_str(), to.c_str()) == 0) {
    // The move is done whatever the flushes say: answering a failure now would leave the caller
    // believing the file is where it no longer is.
    (void)make_name_durable(to);
    if (from_dir != dir) (void)make_name_durable(from);
    return {};
  }

  // Another volume: copy into a temporary sibling of the target, make it durable, and rename it
  // over the target, so that a failed copy never leaves a partial file under the target's name.
  // The copy is held locked until it has its name: a leftover search meanwhile passes it by.
  std::string pattern = (dir / (std::string(kMovePrefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return last_io_error();
  FileHandle temp_file = FileHandle::adopt(fd);
  const std::filesystem::path temp = pattern;
  auto fail = [&](EngineError error) -> Result<void> {
    ::unlink(temp.c_str());
    temp_file.close();
    return error;
  };
  if (::flock(temp_file.fd(), LOCK_EX) != 0) return fail(last_io_error());
  if (auto copied = copy_regular_file(from, temp_file); !copied.ok()) {
    return fail(std::move(copied).error());
  }
  if (auto synced = temp_file.sync(); !synced.ok()) return fail(std::move(synced).error());
  if (auto renamed = rename_file(temp, to); !renamed.ok()) return fail(std::move(renamed).error());
  // Its bytes were flushed above; what a close could still report is of no write of ours.
  temp_file.close();
  // The copy's name first, then the source goes: a power loss in between leaves both. A copy
  // whose name cannot be made durable goes again, and the source stays.
  if (auto durable = make_name_durable(to); !durable.ok()) {
    ::unlink(to.c_str());
    return durable;
  }
  if (::unlink(from.c_str()) != 0) return last_io_error();
  (void)make_name_durable(from);
  return {};
}

}  // namespace vyk
