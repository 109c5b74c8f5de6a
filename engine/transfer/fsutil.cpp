#include "engine/transfer/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (n == 0) return {};
    VYK_TRY_VOID(to.write_all(std::span<const char>(buffer.data(), n)));
  }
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

bool record_owns_part_file(const DownloadRecord& record) {
  if (record.status == DownloadStatus::Completed) return false;
  if (record.stream) {
    return record.stream->segments != 0 && record.stream->done >= record.stream->segments;
  }
  return !record.segments.empty();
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

void remove_part_file(const DownloadRecord& record) {
  if (!record_owns_part_file(record)) return;
  const std::filesystem::path part = part_file_path(record);
  const PathEntry::Kind kind = look_at(part).kind;
  if (kind == PathEntry::Kind::Regular || kind == PathEntry::Kind::Link) ::unlink(part.c_str());
}

void remove_download_files(const DownloadRecord& record, bool delete_final) {
  remove_part_file(record);
  std::error_code ec;
  std::filesystem::remove_all(parts_dir_path(record), ec);
  if (delete_final && record.status == DownloadStatus::Completed) {
    const std::filesystem::path target = final_file_path(record);
    const PathEntry::Kind kind = look_at(target).kind;
    if (kind == PathEntry::Kind::Regular || kind == PathEntry::Kind::Link) ::unlink(target.c_str());
  }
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
  if (::rename(from.c_str(), to.c_str()) == 0) return {};

  // Another volume: copy into a temporary sibling of the target, make it durable, and rename it
  // over the target, so that a failed copy never leaves a partial file under the target's name.
  const std::filesystem::path dir = to.has_parent_path() ? to.parent_path() : ".";
  std::string pattern = (dir / ".vykmove-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return last_io_error();
  FileHandle temp_file = FileHandle::adopt(fd);
  const std::filesystem::path temp = pattern;
  auto discard = [&] {
    temp_file.close();
    ::unlink(temp.c_str());
  };

  if (auto copied = copy_regular_file(from, temp_file); !copied.ok()) {
    discard();
    return copied;
  }
  if (auto synced = temp_file.sync(); !synced.ok()) {
    discard();
    return synced;
  }
  if (auto closed = temp_file.close_checked(); !closed.ok()) {
    discard();
    return closed;
  }
  if (auto renamed = rename_file(temp, to); !renamed.ok()) {
    discard();
    return renamed;
  }
  if (::unlink(from.c_str()) != 0) return last_io_error();
  return {};
}

}  // namespace vyk
