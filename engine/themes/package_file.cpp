#include "engine/themes/package_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/themes/theme_format.h"

namespace vyk::themes {
namespace {

// A descriptor closed with its owner. FileHandle opens blocking, which a FIFO must not get.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string system_error_text(int err) {
  return fmt::format("{} (os error {})", std::generic_category().message(err), err);
}

Result<std::vector<std::uint8_t>, std::string> read_package_file(const std::filesystem::path& path,
                                                                 Links links) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  const OwnedFd file(::open(path.c_str(), flags));
  if (file.fd() < 0) return system_error_text(errno);

  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return system_error_text(errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > format::kMaxFileSize) {
    return std::string(kNotThemeFileText);
  }

  // Read to the end, but never past the limit: the file may grow after fstat.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      if (bytes.size() > format::kMaxFileSize) return std::string(kNotThemeFileText);
      bytes.resize(std::min(bytes.size() * 2, format::kMaxFileSize + 1));
    }
    const ssize_t n = ::read(file.fd(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error_text(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace vyk::themes
