#pragma once
// The file manager's "Download with Vyk here" entry: a folder's context menu starts the program
// with `--add-here` and the folder, which reaches the running application as an "add_here"
// request (or, in a first start, download_here) and opens the Add dialog with that folder.
//
// The entry lives in each file manager's own place for actions, never in the desktop's list of
// applications: a desktop entry there that declares folders (MimeType=inode/directory) becomes
// the program that opens every folder wherever no default is pinned. Four files under
// $XDG_DATA_HOME (else ~/.local/share), written when the entry is wanted and deleted when not:
// - kio/servicemenus/com.veltrix.vyk.DownloadHere.desktop, a KDE service menu (Dolphin shows it
//   on folders and on the background of an open folder);
// - nautilus/scripts/<label>, an executable script whose name Nautilus shows in its Scripts menu
//   (the first selected folder, else the folder being shown);
// - nemo/actions/com.veltrix.vyk.DownloadHere.nemo_action, a Nemo action on a selected folder;
// - file-manager/actions/com.veltrix.vyk.DownloadHere.desktop, a FileManager-Actions action
//   (read by Caja's actions extension) on a selected folder and on the folder being shown.
// The desktop entry an older program put into applications/ is deleted either way.
//
// No folder name ever becomes code: the folder reaches the program as one argument, quoted by
// the file manager itself (KDE's field codes, FileManager-Actions' quoting), as a file:// address
// that needs no quoting (Nemo, which only wraps paths in quotes), or through a variable that the
// script passes on quoted (Nautilus). Every file is written through write_file_atomic.
//
// Each call runs on a thread of its own; calls are applied in order, so the entry always ends as
// the latest call asked. The outcome is only logged (target vyk_lib::browser).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vyk::app::browser {

inline constexpr std::string_view kMenuLabelEnglish = "Download with Vyk here";
inline constexpr std::string_view kMenuLabelPersian = "دانلود با Vyk در اینجا";
inline constexpr std::string_view kMenuFileName = "com.veltrix.vyk.DownloadHere.desktop";
inline constexpr std::string_view kNemoActionFileName = "com.veltrix.vyk.DownloadHere.nemo_action";
// The application icon's name as `cmake --install` puts it in the icon theme.
inline constexpr std::string_view kMenuIconName = "com.veltrix.vyk";

// The label for the `language` setting: Persian for exactly "fa", else English.
std::string_view shell_menu_label(std::string_view language);

// The places of the entry under one data folder ($XDG_DATA_HOME, else ~/.local/share).
struct ShellMenuFiles {
  std::filesystem::path kde_service_menu;
  std::filesystem::path nautilus_scripts;  // the folder; the script is named by its label
  std::filesystem::path nemo_action;
  std::filesystem::path caja_action;
  // Written by older programs; only ever deleted.
  std::filesystem::path old_folder_entry;

  std::filesystem::path nautilus_script(std::string_view label) const {
    return nautilus_scripts / std::string(label);
  }
};
ShellMenuFiles shell_menu_files(const std::filesystem::path& data_home);

// `argument` as one argument of a desktop entry's Exec key: in double quotes with the quote, the
// backquote, "$" and the backslash escaped, "%" doubled, and then escaped as a string value
// (every backslash doubled).
std::string desktop_exec_argument(std::string_view argument);
// `argument` as one word of a command line that is split by the shell's rules (GLib's
// g_shell_parse_argv, or a POSIX shell): in single quotes, each single quote written as '\''.
std::string shell_quote(std::string_view argument);

std::string kde_service_menu_text(std::string_view label, const std::filesystem::path& executable);
std::string nautilus_script_text(const std::filesystem::path& executable);
std::string nemo_action_text(std::string_view label, const std::filesystem::path& executable);
std::string caja_action_text(std::string_view label, const std::filesystem::path& executable);

// Writes (wanted) or deletes (not wanted) the entry's files and logs "file manager menu
// registered" or "file manager menu removed", or "file manager menu: {}" with the first failure.
void set_context_menu_at(const ShellMenuFiles& files, const std::filesystem::path& executable,
                         std::string_view label, bool wanted);
// The same for the running executable and the user's data folder.
void set_context_menu(std::string label, bool wanted);

// Applies the `shell_menu` and `language` settings on a thread of its own; returns at once.
void apply_shell_menu(bool enabled, std::string_view language);

}  // namespace vyk::app::browser
