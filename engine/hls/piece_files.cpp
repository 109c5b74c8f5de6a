#include "engine/hls/piece_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "engine/hls/hls_texts.h"
#include "engine/transfer/fsutil.h"

namespace vyk {

namespace fs = std::filesystem;

namespace {

EngineError last_io_error() {
  return EngineError::io_from_errno(errno);
}

constexpr std::string_view kTempExtension = ".tmp";
constexpr std::size_t kTempSuffix = 6;

// ".{name}.XXXXXX.tmp" with a random suffix, within one file name's length.
std::string temp_name_for(std::string_view name) {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  const std::size_t room = NAME_MAX - kTempSuffix - 2 - kTempExtension.size();
  std::string out = ".";
  out += name.substr(0, room);
  out += '.';
  for (std::size_t i = 0; i < kTempSuffix; ++i) out += kChars[pick(random)];
  out += kTempExtension;
  return out;
}

}  // namespace

std::string piece_file_name(std::uint64_t index) {
  return fmt::format("{:06}.seg", index);
}

EngineError link_refused(const fs::path& path) {
  return EngineError::io(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                         fmt::format(hls_texts::kLinkRefused, path.string()));
}

EngineError not_a_folder(const fs::path& path) {
  return EngineError::io(std::make_error_code(std::errc::not_a_directory),
                         fmt::format(hls_texts::kNotAFolder, path.string()));
}

EngineError not_a_regular_file(const fs::path& path) {
  return EngineError::io(std::make_error_code(std::errc::invalid_argument),
                         fmt::format(hls_texts::kNotARegularFile, path.string()));
}

Result<PartsFolder> PartsFolder::open(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return last_io_error();
    if (::mkdir(dir.c_str(), 0777) != 0) {
      if (errno != EEXIST) return last_io_error();
    } else {
      // The folder's name is on disk before any piece in it counts as done.
      VYK_TRY_VOID(make_name_durable(dir));
    }
  } else if (S_ISLNK(st.st_mode)) {
    return link_refused(dir);
  } else if (!S_ISDIR(st.st_mode)) {
    return not_a_folder(dir);
  }
  // Whatever is there now is what is opened: a link put in place since the look is refused here.
  auto opened = FileHandle::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!opened.ok()) {
    const std::error_code code = opened.error().io_code();
    if (code == std::errc::too_many_symbolic_link_levels) return link_refused(dir);
    if (code == std::errc::not_a_directory) {
      if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return link_refused(dir);
      return not_a_folder(dir);
    }
    return std::move(opened).error();
  }
  return PartsFolder(std::move(opened).value(), dir);
}

Result<std::optional<std::uint64_t>> PartsFolder::size_of(std::string_view name) const {
  struct stat st {};
  const std::string entry(name);
  if (::fstatat(dir_.fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<std::uint64_t>();
    return last_io_error();
  }
  if (S_ISLNK(st.st_mode)) return link_refused(path_ / entry);
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(path_ / entry);
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

Result<PieceWriter> PartsFolder::begin(std::string_view name) const {
  // A clash of random names is all but impossible; a hundred in a row means something else.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temp_name_for(name);
    auto file =
        FileHandle::open_at(dir_.fd(), temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (file.ok()) {
      return PieceWriter(dir_.fd(), std::move(file).value(), std::move(temp), std::string(name));
    }
    if (file.error().io_code() != std::errc::file_exists) return std::move(file).error();
  }
  return EngineError::io_from_errno(EEXIST);
}

Result<FileHandle> PartsFolder::open_for_read(std::string_view name) const {
  const std::string entry(name);
  auto file = FileHandle::open_at(dir_.fd(), entry, O_RDONLY | O_NOFOLLOW);
  if (!file.ok()) {
    if (file.error().io_code() == std::errc::too_many_symbolic_link_levels)
      return link_refused(path_ / entry);
    return file;
  }
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return last_io_error();
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(path_ / entry);
  return file;
}

Result<void> PartsFolder::remove(std::string_view name) const {
  const std::string entry(name);
  if (::unlinkat(dir_.fd(), entry.c_str(), 0) != 0) return last_io_error();
  return {};
}

Result<std::vector<std::string>> PartsFolder::names() const {
  // A descriptor of its own: reading a folder moves its position, which the folder's is not to.
  const int fd = ::openat(dir_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_io_error();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return EngineError::io_from_errno(err);
  }
  std::vector<std::string> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  if (errno != 0) return last_io_error();
  return out;
}

PieceWriter::PieceWriter(PieceWriter&& other) noexcept
    : dir_fd_(other.dir_fd_),
      file_(std::move(other.file_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      name_(std::move(other.name_)),
      size_(other.size_) {}

PieceWriter::~PieceWriter() {
  discard();
}

void PieceWriter::discard() {
  file_.close();
  if (temp_name_.empty()) return;
  ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
}

Result<void> PieceWriter::write(std::span<const std::uint8_t> bytes) {
  VYK_TRY_VOID(
      file_.write_all(std::span(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  size_ += bytes.size();
  return {};
}

Result<void> PieceWriter::commit() {
  auto done = [&]() -> Result<void> {
    // A piece lost to a crash after its rename is fetched again, so the folder itself is not
    // flushed for every piece.
    VYK_TRY_VOID(file_.sync());
    VYK_TRY_VOID(file_.close_checked());
    if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0)
      return last_io_error();
    temp_name_.clear();
    return {};
  }();
  if (!done.ok()) discard();
  return done;
}

Result<void> remove_parts_dir(const fs::path& dir) {
  // libstdc++'s remove_all removes a link as a link and enters every folder through a descriptor
  // opened without following links, so neither a link at `dir` nor one inside it (planted there,
  // or swapped in while the removal runs) takes it outside the folder.
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return EngineError::io(ec);
  return {};
}

}  // namespace vyk
