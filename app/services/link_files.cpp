#include "app/services/link_files.h"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "engine/core/files.h"
#include "engine/core/text.h"
#include "engine/manager/manager.h"

namespace vyk::app {
namespace {

// The file's path and the system's own wording ("/home/u/links.txt: No space left on device"),
// without the engine's "disk: " prefix: a dialog's text says which file it concerns.
std::string file_error_text(const EngineError& e, const std::filesystem::path& path) {
  return e.is(EngineError::Kind::Io) ? e.about(path).text() : e.to_string();
}

std::string too_large() {
  return fmt::format(kLinksFileTooLarge, kMaxLinksFileBytes / (1024 * 1024));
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
  if (!is_valid_utf8(ext)) return false;
  return std::ranges::any_of(std::array{"txt", "lst", "csv", "list"},
                             [&](const char* known) { return ascii_iequals(ext, known); });
}

Result<std::string, LinksFileError> read_links_file(const std::filesystem::path& path) {
  if (!is_links_file(path)) return LinksFileError{std::string(kChooseLinksFile)};
  auto bytes = read_file_bounded(path, kMaxLinksFileBytes);
  if (!bytes.ok()) {
    if (is_bounded_read_refusal(bytes.error())) {
      if (bytes.error().io_code() == std::errc::invalid_argument) {
        return LinksFileError{std::string(kLinksFileNotRegular)};
      }
      return LinksFileError{too_large()};
    }
    return LinksFileError{file_error_text(bytes.error(), path)};
  }
  return utf8_lossy(*bytes);
}

Result<void, std::string> write_links_file(const std::filesystem::path& path,
                                           const std::vector<std::string>& urls) {
  std::string text;
  for (const auto& url : urls) {
    text += url;
    text += "\r\n";
  }

  // A hidden, uniquely named sibling: the same folder (so the rename stays on one volume) and no
  // clash with any file the user keeps there. The user's file keeps its rights; a link is written
  // where it leads; a device, a pipe or a file with other names is refused, not replaced.
  auto written = write_file_atomic(
      path, text, {.keep_target_mode = true, .sync = SyncFolder::No, .target = WriteTarget::Named});
  if (!written.ok()) return file_error_text(written.error(), path);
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
