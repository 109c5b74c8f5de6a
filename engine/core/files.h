#pragma once
// Whole files and file descriptors, for every layer of the engine and the application: an owned
// descriptor (`FileHandle`), a whole-file write that a crash never leaves half done
// (`write_file_atomic`), and a whole-file read with a size bound that never blocks on a FIFO or a
// device (`read_file_bounded`). Everything here blocks; callers run it on their own threads.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"

namespace vyk {

// Which file a name or an open descriptor stands for: two names of one file have the same
// identity, and a file put in another's place under the same name has another, as long as the
// first is held open (the system may give a freed inode's number to the next new file).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What stands at a path, seen without following a link there (lstat), or what an open descriptor
// stands for (fstat: never `Missing` or `Link`). A path that cannot be looked at for another
// reason than its absence (no right to search a folder on the way, say) is `Other`: nothing that
// may be used.
struct PathEntry {
  enum class Kind { Missing, Regular, Link, Folder, Other };
  Kind kind = Kind::Missing;
  FileIdentity identity;
  // The length of a regular file.
  std::uint64_t size = 0;
  // The user who owns it, and when its content last changed.
  uid_t owner = 0;
  std::int64_t modified_ns = 0;
};
PathEntry look_at(const std::filesystem::path& path);

// An open file descriptor, closed with the handle.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  // Write access to a file that must exist (no creation, no truncation). A link at the path itself
  // is refused (ELOOP), never followed.
  static Result<FileHandle> open_existing_for_write(const std::filesystem::path& path);
  // Creates the file, or empties the one that is there; a new file gets `mode` less the umask. A
  // link at the path itself is refused (ELOOP), never followed.
  static Result<FileHandle> create_empty(const std::filesystem::path& path, mode_t mode = 0666);
  // Creates a file that did not exist, for writing: anything at the path, a link included, gives
  // EEXIST and is left as it is.
  static Result<FileHandle> create_new(const std::filesystem::path& path, mode_t mode = 0666);
  // Read access to a file that must exist.
  static Result<FileHandle> open_for_read(const std::filesystem::path& path);
  // Any other open(2); O_CLOEXEC is always added.
  static Result<FileHandle> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
  // openat(2): `name` relative to the open folder `dir_fd`; O_CLOEXEC is always added.
  static Result<FileHandle> open_at(int dir_fd, const std::string& name, int flags,
                                    mode_t mode = 0);
  // Takes over a descriptor opened elsewhere (by mkstemp, say).
  static FileHandle adopt(int fd) { return FileHandle(fd); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Hands the descriptor over to a caller that closes it itself.
  int release() { return std::exchange(fd_, -1); }

  // Marks the file sparse. Files on Linux are sparse as long as nothing is written into a hole, so
  // this only exists to keep the job's steps in one place.
  Result<void> set_sparse();
  // Sets the end of the file (cuts or extends it).
  Result<void> set_len(std::uint64_t len);
  // Flushes data and metadata to the disk.
  Result<void> sync();
  // Writes all of `data` at `offset`, repeating interrupted or short writes.
  Result<void> write_all_at(std::span<const char> data, std::uint64_t offset);
  // Writes all of `data` at the current position, repeating interrupted or short writes.
  Result<void> write_all(std::span<const char> data);
  // Reads up to `buffer.size()` bytes at the current position, repeating an interrupted read;
  // 0 only at the end of the file.
  Result<std::size_t> read_some(std::span<char> buffer);
  std::uint64_t size() const;
  // What the descriptor stands for: its identity, and whether it is a regular file.
  Result<PathEntry> entry() const;
  void close();
  // Closes now and reports what the close says (a network file system may report a failed
  // delayed write only here).
  Result<void> close_checked();

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates `dir` and its missing parents, each new one private to the user (0700); folders that
// exist are left as they are. Fails when one cannot be created or is not a folder.
Result<void> create_private_dir(const std::filesystem::path& dir);

// Takes every right of group and others away from the folder `dir` (a link to a folder is
// followed), for a folder that holds the user's secrets whoever created it: an older program, the
// user, a restored backup. A folder that is private already is not touched.
Result<void> restrict_to_owner(const std::filesystem::path& dir);

// Flushes a folder's entries to the disk, so that a rename or a new file in it survives a crash.
Result<void> sync_folder(const std::filesystem::path& dir);

// Whether `write_file_atomic` flushes the folder after its rename. Without it the new file is
// complete whenever it is seen, but a crash may bring the old one back.
enum class SyncFolder { Yes, No };

// Whose file `write_file_atomic` replaces, which decides what a link or a second name there means.
enum class WriteTarget {
  // A file of the program's own (state files, themes, menu entries): a symbolic link at its name
  // is replaced, never followed, so nothing planted there makes the program write elsewhere; a file
  // with other names (hard links, as a backup made of them has) gets the new file under this name
  // alone, and the other names keep the old one.
  Own,
  // A file the user named (an export): a link is followed to the file it leads to, which the user
  // means; a file with other names is refused, since those names would keep the old content.
  Named,
};

// How `write_file_atomic` writes. The defaults suit a file that only this program writes.
struct AtomicWriteOptions {
  // The rights of the new file, less the umask.
  mode_t mode = 0666;
  // A regular file that is replaced keeps its rights exactly: a file of the user's that the
  // program rewrites must not become readable by others, nor lose its owner's rights.
  bool keep_target_mode = false;
  SyncFolder sync = SyncFolder::Yes;
  WriteTarget target = WriteTarget::Own;
};

// Writes `bytes` as the whole content of `target`: into a temporary sibling, flushed to the disk,
// closed, renamed over the target, and then (unless told otherwise) the folder flushed. A reader at
// any moment finds either the old complete file or the new complete one; on failure the target is
// untouched and the temporary file is gone.
//
// Only a regular file or nothing is replaced: a folder, a named pipe, a device or a socket at
// `target` is refused, since the rename would put a regular file in the place of a node that a
// program reads. For a file the user named (`WriteTarget::Named`) a symbolic link at `target`, and
// each link it leads to, is followed: a link that leads to a regular file or to nothing gets the
// new file where it leads, in that file's folder, and stays a link; one that leads to anything
// else is refused. A refusal is `Io` with a text in the system's style that says what is there
// (file_texts.h; a folder itself gives the system's "Is a directory"); the same look is taken
// again right before the rename.
//
// The temporary sibling is a new hidden file ".<name>.XXXXXX.tmp" that did not exist before
// (O_CREAT | O_EXCL | O_NOFOLLOW): no fixed name means nothing planted there in advance, such as a
// symbolic link to a file of somebody else's, is ever opened, truncated or given our rights. For
// the program's own files the rename replaces a link at `target` itself, never the file it points
// to.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const AtomicWriteOptions& options = {});
// The same with the content written by `fill` into the new temporary file (open for writing, at
// its start). When `written` is given, it receives a read-only handle on the new file, the very
// one the target then names.
Result<void> write_file_atomic(const std::filesystem::path& target,
                               const std::function<Result<void>(FileHandle&)>& fill,
                               const AtomicWriteOptions& options = {},
                               FileHandle* written = nullptr);
inline Result<void> write_file_atomic(const std::filesystem::path& target,
                                      std::span<const std::uint8_t> bytes,
                                      const AtomicWriteOptions& options = {}) {
  return write_file_atomic(
      target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

// Removes the temporary siblings that `write_file_atomic` calls for `target` left behind when the
// process was killed during a write; returns how many. Only for a file whose writer is known to be
// the one running now (the state files of the one running instance), since another writer's
// temporary file may be in use.
std::size_t remove_atomic_leftovers(const std::filesystem::path& target);

// Moves whatever stands at `path` (a file, a link, a folder, a pipe) out of the way, to
// "<path>.<word>-<UTC stamp>" ("20250301T123005Z"; with "-2", "-3", ... when that name is taken),
// never replacing anything there and never following a link. Gives the new name.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path, std::string_view word);

// Opens a file of the program's own in its data folder (the state files, the journal, the lock):
// `flags` are the access wanted (O_RDONLY, O_RDWR, O_APPEND, O_CREAT with `mode`). These names
// hold nothing but regular files that the program made, so anything else found there was put there
// by something else (a link to a file elsewhere, a pipe, a folder, a device): it is never followed
// or read, nor opened at all when it is seen before the open, and it is set aside (set_aside with
// "aside", and the warning kSetAsideText with target vyk_engine::fsutil), after which the name is
// taken as empty: missing for a read, created anew with O_CREAT. The open itself never follows a
// link (O_NOFOLLOW) and never waits (O_NONBLOCK, so a pipe put there in between cannot hang it);
// the kind is checked again on the open descriptor. What cannot be set aside is refused with the
// text of what stands there (file_texts.h).
Result<FileHandle> open_own_file(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Whether a symbolic link at the path itself is followed, or refused like a file that cannot be
// opened (ELOOP).
enum class Links { Follow, Refuse };

// The whole content of a regular file of at most `max_bytes` bytes. Anything else is refused
// before a byte is read: a folder, a FIFO, a socket or a device (opened without blocking, so a
// FIFO with no writer cannot hang the caller) gives `Io` with EINVAL and the text "not a regular
// file", and a larger file (or one that grows past the bound while it is read) `Io` with EFBIG
// and the text "file is larger than {}" with the bound ("8 MiB", "2 KiB", "100 bytes").
Result<std::string> read_file_bounded(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      Links links = Links::Follow);

// The whole content of a file of the program's own (open_own_file, so anything but a regular file
// at the name is set aside and gives ENOENT), with read_file_bounded's bound and its refusal.
Result<std::string> read_own_file(const std::filesystem::path& path,
                                  std::uint64_t max_bytes = UINT64_MAX);

// Whether `error` is one of read_file_bounded's two refusals rather than a failure of the system,
// for callers that word the refusals their own way.
bool is_bounded_read_refusal(const EngineError& error);

}  // namespace vyk
