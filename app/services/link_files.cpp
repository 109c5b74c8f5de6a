#include "app/services/link_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "engine/manager/manager.h"
#include "engine/transfer/fsutil.h"
#include "engine/core/text.h"

namespace vyk::app {
namespace {

std::string errno_text(int err) {
  return std::system_category().message(err);
}

// The system's own wording ("No space left on device"), without the engine's "disk: " prefix.
std::string file_error_text(const EngineError& e) {
  return e.is(EngineError::Kind::Io) ? e.text() : e.to_string();
}

std::string too_large() {
  return fmt::format(kLinksFileTooLarge, kMaxLinksFileBytes / (1024 * 1024));
}

// Reads at most `limit` + 1 bytes, so a file that grew after it was measured is still caught.
Result<std::string, LinksFileError> read_at_most(const std::filesystem::path& path,
                                                 std::uint64_t limit) {
  auto file = FileHandle::open_for_read(path);
  if (!file.ok()) return LinksFileError{file_error_text(file.error())};
  std::string out;
  std::array<char, 64 * 1024> buf;
  while (out.size() <= limit) {
    const ssize_t n = ::read(file->fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LinksFileError{errno_text(errno)};
    if (n == 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return LinksFileError{too_large()};
}

// The process's umask, read without changing it: umask(2) can only be read by setting it, which
// would let files that other threads create meanwhile escape it.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:")) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
  }
  return 022;
}

// The rights a replaced file keeps; a new file gets what the umask leaves of 0666.
mode_t mode_for(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0666 & ~current_umask();
}

}  // namespace

bool is_links_file(const std::filesystem::path& path) {
  std::string_view component = path.native();
  while (component.size() > 1 && component.ends_with('/')) component.remove_suffix(1);
  if (const auto slash = component.find_last_of('/'); slash != std::string_view::npos) {
    component.remove_prefix(slash + 1);
  }
  if (component == "..") return false;
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = component.substr(dot + 1);
  if (utf8_lossy(ext) != ext) return false;
  return std::ranges::any_of(std::array{"txt", "lst", "csv", "list"},
                             [&](const char* known) { return ascii_iequals(ext, known); });
}

Result<std::string, LinksFileError> read_links_file(const std::filesystem::path& path) {
  if (!is_links_file(path)) return LinksFileError{std::string(kChooseLinksFile)};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LinksFileError{errno_text(errno)};
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxLinksFileBytes) {
    return LinksFileError{too_large()};
  }
  auto bytes = read_at_most(path, kMaxLinksFileBytes);
  if (!bytes.ok()) return std::move(bytes).error();
  return utf8_lossy(*bytes);
}

Result<void, std::string> write_links_file(const std::filesystem::path& given,
                                           const std::vector<std::string>& urls) {
  // Writing to a link writes the file it names; the rename must not replace the link itself.
  std::error_code ec;
  std::filesystem::path path = given;
  if (std::filesystem::symlink_status(given, ec).type() == std::filesystem::file_type::symlink) {
    path = std::filesystem::weakly_canonical(given, ec);
    if (ec) return ec.message();
  }
  std::string text;
  for (const auto& url : urls) {
    text += url;
    text += "\r\n";
  }
  if (urls.empty()) text = "\r\n";

  // A hidden, uniquely named sibling: the same folder (so the rename stays on one volume) and
  // no clash with any file the user keeps there.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  ::close(fd);
  FileHandle handle;
  auto discard = [&](std::string error) -> Result<void, std::string> {
    handle.close();
    ::unlink(temp.c_str());
    return error;
  };
  auto opened = FileHandle::open_existing_for_write(temp);
  if (!opened.ok()) return discard(file_error_text(opened.error()));
  handle = std::move(opened).value();
  if (::fchmod(handle.fd(), mode_for(path)) != 0) return discard(errno_text(errno));
  if (auto written = handle.write_all_at(text, 0); !written.ok()) {
    return discard(file_error_text(written.error()));
  }
  if (auto synced = handle.sync(); !synced.ok()) return discard(file_error_text(synced.error()));
  handle.close();
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(errno_text(errno));
  return {};
}

Result<std::uint64_t, std::string> export_links(Manager& manager, const std::filesystem::path& path,
                                                const std::vector<std::uint64_t>& ids) {
  if (!is_links_file(path)) return std::string(kExportToText);
  const std::set<std::uint64_t> wanted(ids.begin(), ids.end());
  std::vector<std::string> urls;
  for (const auto& d : manager.list()) {  // ascending id
    if (wanted.empty() || wanted.contains(d.record.id)) urls.push_back(d.record.url);
  }
  if (auto written = write_links_file(path, urls); !written.ok()) return written.error();
  return static_cast<std::uint64_t>(urls.size());
}

CommandResult read_links_file_command(const std::string& path) {
  auto text = read_links_file(path);
  if (!text.ok()) return std::move(text).error().message;
  return json_result(nlohmann::json(std::move(text).value()));
}

CommandResult export_links_command(Manager& manager, const std::string& path,
                                   const std::vector<std::uint64_t>& ids) {
  auto count = export_links(manager, path, ids);
  if (!count.ok()) return std::move(count).error();
  return json_result(nlohmann::json(count.value()));
}

}  // namespace vyk::app
