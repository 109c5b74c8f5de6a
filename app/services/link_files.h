#pragma once
// Link files: plain text with one address per line, read into the Batch dialog and written by
// the export of the download list. Only names ending in .txt, .lst, .csv or .list (any letter
// case) are read or written, so a slip in a file dialog cannot read a large binary or overwrite
// a document.
//
// Reading takes at most 8 MiB and hands the text over with every invalid UTF-8 sequence
// replaced; the page picks the links out of it. Writing replaces the file whole through a
// temporary sibling and a rename, so a failed export (a full disk, a cut-off write) leaves the
// old file as it was and never a truncated one.
//
// Threading: plain blocking file work on the caller's thread (small files; main-thread commands).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/command.h"
#include "engine/core/result.h"

namespace vyk {
class Manager;
}

namespace vyk::app {

inline constexpr std::uint64_t kMaxLinksFileBytes = 8 * 1024 * 1024;

// Error texts.
inline constexpr std::string_view kChooseLinksFile = "choose a .txt, .lst or .csv file";
inline constexpr const char* kLinksFileTooLarge = "the file must be a text file smaller than {} MB";
inline constexpr std::string_view kExportToText = "export to a .txt file";
// A folder, a pipe, a socket or a device chosen as a link file (links followed).
inline constexpr std::string_view kLinksFileNotRegular =
    "the file must be a regular file, not a folder, a pipe or a device";

// A refusal or failure, as the page shows it.
struct LinksFileError {
  std::string message;
};

// The extension after the last dot of the last component is txt, lst, csv or list, in any ASCII
// case. ".txt" alone, "a." and ".." have no extension.
bool is_links_file(const std::filesystem::path& path);

// The text of a link file (a regular file, links followed, of at most 8 MiB), invalid UTF-8
// replaced by U+FFFD; otherwise the error text the page shows: what is not a regular file and
// what is too large are told apart.
Result<std::string, LinksFileError> read_links_file(const std::filesystem::path& path);

// Writes every address followed by CR LF (an empty file when there is none) over `path`,
// atomically. A link is written where it leads; anything but a regular file or nothing there (a
// folder, a pipe, a device, a link to one, a file with other names) is refused with a text that
// says what is there, after the file's path: what is put at the name while the file is written is
// never replaced either. The file keeps the permissions of the one it replaces; a new one gets
// 0666 under the umask.
Result<void, std::string> write_links_file(const std::filesystem::path& path,
                                           const std::vector<std::string>& urls);

// The addresses (`url`, not `final_url`) of the downloads named by `ids` - every download when
// `ids` is empty - in ascending id order, whatever the order of `ids`; unknown ids are skipped.
// Returns how many were written.
Result<std::uint64_t, std::string> export_links(Manager& manager, const std::filesystem::path& path,
                                                const std::vector<std::uint64_t>& ids);

// Command bodies.
CommandResult read_links_file_command(const std::string& path);
CommandResult export_links_command(Manager& manager, const std::string& path,
                                   const std::vector<std::uint64_t>& ids);

}  // namespace vyk::app
