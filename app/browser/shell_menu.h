#pragma once
// The file manager's "Download with Vyk here" entry: a folder's context menu starts the program
// with `--add-here` and the folder, which reaches the running application as an "add_here"
// request (or, in a first start, download_here) and opens the Add dialog with that folder.
//
// Two files, written when the entry is wanted and deleted when it is not:
// - a desktop entry for folders in $XDG_DATA_HOME/applications (MimeType=inode/directory,
//   NoDisplay=true): the "Open With" menu of a selected folder in GNOME, Xfce, Cinnamon and
//   others;
// - a KDE service menu in $XDG_DATA_HOME/kio/servicemenus, which Dolphin also shows on the
//   background of an open folder.
//
// Each call runs on a thread of its own; calls are applied in order, so the entry always ends as
// the latest call asked. The outcome is only logged (target vyk_lib::browser).

#include <filesystem>
#include <string>
#include <string_view>

namespace vyk::app::browser {

inline constexpr std::string_view kMenuLabelEnglish = "Download with Vyk here";
inline constexpr std::string_view kMenuLabelPersian = "دانلود با Vyk در اینجا";
inline constexpr std::string_view kMenuFileName = "com.veltrix.vyk.DownloadHere.desktop";
// The application icon's name as `cmake --install` puts it in the icon theme.
inline constexpr std::string_view kMenuIconName = "com.veltrix.vyk";

// The label for the `language` setting: Persian for exactly "fa", else English.
std::string_view shell_menu_label(std::string_view language);

// The two files of the entry.
struct ShellMenuFiles {
  std::filesystem::path folder_entry;
  std::filesystem::path background_entry;
};
// Under `data_home` ($XDG_DATA_HOME, else ~/.local/share).
ShellMenuFiles shell_menu_files(const std::filesystem::path& data_home);

// `argument` as one argument of a desktop entry's Exec key: in double quotes with the quote, the
// backquote, "$" and the backslash escaped, "%" doubled, and then escaped as a string value
// (every backslash doubled).
std::string desktop_exec_argument(std::string_view argument);

std::string folder_entry_text(std::string_view label, const std::filesystem::path& executable);
std::string background_entry_text(std::string_view label, const std::filesystem::path& executable);

// Writes (wanted) or deletes (not wanted) both files and logs "file manager menu registered" or
// "file manager menu removed", or "file manager menu: {}" with the first failure.
void set_context_menu_at(const ShellMenuFiles& files, const std::filesystem::path& executable,
                         std::string_view label, bool wanted);
// The same for the running executable and the user's data folder.
void set_context_menu(std::string label, bool wanted);

// Applies the `shell_menu` and `language` settings on a thread of its own; returns at once.
void apply_shell_menu(bool enabled, std::string_view language);

}  // namespace vyk::app::browser
