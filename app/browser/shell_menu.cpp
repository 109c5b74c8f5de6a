#include "app/browser/shell_menu.h"

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/browser/browser_texts.h"
#include "engine/core/engine_error.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/core/tasks.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace vyk::app::browser {
namespace fs = std::filesystem;

namespace {

// A desktop-entry string value: backslash and line breaks escaped.
std::string value_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Field codes and tokens of every format here begin with "%"; a literal one is doubled.
std::string double_percent(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// The executable as the first word of an Exec line that the file manager splits by the shell's
// rules after replacing its tokens.
std::string shell_split_executable(const fs::path& executable) {
  return value_escape(double_percent(shell_quote(executable.string())));
}

// Files the entry writes. Scripts and KDE's service menus must be executable (KDE reads a
// service menu from the user's folder only then); the rest is data. Only the user may change
// any of them: each names a program to run.
Result<void, std::string> write_entry(const fs::path& path, std::string_view text, mode_t mode) {
  if (auto r = create_private_dir(path.parent_path()); !r.ok()) {
    return system_error_text(r.error());
  }
  if (auto r = write_file_atomic(path, text, {.mode = mode}); !r.ok()) {
    return system_error_text(r.error());
  }
  return {};
}

void remove_entry(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The latest wish of apply_shell_menu, applied by one worker at a time.
struct MenuWish {
  std::string label;
  bool wanted = false;
};
std::mutex wish_mutex;
std::optional<MenuWish> next_wish;  // guarded by wish_mutex
bool worker_running = false;        // guarded by wish_mutex

}  // namespace

std::string_view shell_menu_label(std::string_view language) {
  return language == "fa" ? kMenuLabelPersian : kMenuLabelEnglish;
}

ShellMenuFiles shell_menu_files(const fs::path& data_home) {
  const std::string desktop(kMenuFileName);
  return {data_home / "kio" / "servicemenus" / desktop, data_home / "nautilus" / "scripts",
          data_home / "nemo" / "actions" / std::string(kNemoActionFileName),
          data_home / "file-manager" / "actions" / desktop, data_home / "applications" / desktop};
}

std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return value_escape(quoted);
}

std::string shell_quote(std::string_view argument) {
  std::string quoted = "'";
  for (char c : argument) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string kde_service_menu_text(std::string_view label, const fs::path& executable) {
  // %f: KDE quotes the folder itself.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Service\n"
      "MimeType=inode/directory;\n"
      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "Actions=DownloadHere;\n"
      "\n"
      "[Desktop Action DownloadHere]\n"
      "Name={}\n"
      "Icon={}\n"
      "Exec={} --add-here %f\n",
      value_escape(label), kMenuIconName, desktop_exec_argument(executable.string()));
}

std::string nautilus_script_text(const fs::path& executable) {
  const std::string vyk = shell_quote(executable.string());
  // Nautilus lists the selected local items one per line; a folder's name never leaves a
  // variable unquoted, and with globbing off no name can expand into others.
  return fmt::format(
      "#!/bin/sh\n"
      "# Vyk's \"Download with Vyk here\" entry (com.veltrix.vyk): opens the Add dialog for the\n"
      "# first selected folder, else for the folder being shown. Vyk removes this file when the\n"
      "# entry is switched off.\n"
      "set -f\n"
      "IFS='\n"
      "'\n"
      "for item in $NAUTILUS_SCRIPT_SELECTED_FILE_PATHS; do\n"
      "  if [ -d \"$item\" ]; then\n"
      "    exec {0} --add-here \"$item\"\n"
      "  fi\n"
      "done\n"
      "exec {0} --add-here \"$NAUTILUS_SCRIPT_CURRENT_URI\"\n",
      vyk);
}

std::string nemo_action_text(std::string_view label, const fs::path& executable) {
  // Nemo puts paths into the line as they are, only wrapped in the quote chosen, and splits the
  // line by the shell's rules: a quote in a folder's name would split it. %U gives file://
  // addresses instead, which hold no quote, backslash or backquote, and the program reads them
  // as their folders.
  return fmt::format(
      "[Nemo Action]\n"
      "Name={}\n"
      "Icon-Name={}\n"
      "Exec={} --add-here %U\n"
      "Selection=s\n"
      "Extensions=dir;\n"
      "Quote=double\n",
      value_escape(double_percent(label)), kMenuIconName, shell_split_executable(executable));
}

std::string caja_action_text(std::string_view label, const fs::path& executable) {
  // FileManager-Actions quotes every parameter for the shell before it splits the line; the
  // folder shown counts as the selection of the location's menu (TargetLocation).
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Action\n"
      "Name={}\n"
      "Icon={}\n"
      "Profiles=profile-zero;\n"
      "TargetContext=true\n"
      "TargetLocation=true\n"
      "\n"
      "[X-Action-Profile profile-zero]\n"
      "Name={}\n"
      "Exec={} --add-here %f\n"
      "MimeTypes=inode/directory;\n",
      value_escape(label), kMenuIconName, value_escape(label), shell_split_executable(executable));
}

void set_context_menu_at(const ShellMenuFiles& files, const fs::path& executable,
                         std::string_view label, bool wanted) {
  const auto logger = log::get(log::kBrowser);
  // A desktop entry for folders among the applications takes over opening folders.
  remove_entry(files.old_folder_entry);
  // The script of the other language's label (the name is the label).
  for (std::string_view other : {kMenuLabelEnglish, kMenuLabelPersian}) {
    if (!wanted || other != label) remove_entry(files.nautilus_script(other));
  }
  if (!wanted) {
    for (const fs::path* path : {&files.kde_service_menu, &files.nemo_action, &files.caja_action}) {
      remove_entry(*path);
    }
    logger->info(fmt::runtime(kMenuText), "removed");
    return;
  }
  const struct {
    fs::path path;
    std::string text;
    mode_t mode;
  } entries[] = {
      {files.kde_service_menu, kde_service_menu_text(label, executable), 0700},
      {files.nautilus_script(label), nautilus_script_text(executable), 0700},
      {files.nemo_action, nemo_action_text(label, executable), 0600},
      {files.caja_action, caja_action_text(label, executable), 0600},
  };
  for (const auto& entry : entries) {
    if (auto r = write_entry(entry.path, entry.text, entry.mode); !r.ok()) {
      logger->warn(fmt::runtime(kMenuFailedText), r.error());
      return;
    }
  }
  logger->info(fmt::runtime(kMenuText), "registered");
}

void set_context_menu(std::string label, bool wanted) {
  fs::path exe;
  if (auto ec = platform::current_executable(exe)) {
    log::get(log::kBrowser)->warn(fmt::runtime(kMenuFailedText), system_error_text(ec));
    return;
  }
  auto home = platform::data_home();
  if (!home) {
    log::get(log::kBrowser)->warn(fmt::runtime(kMenuFailedText), "the home folder is unknown");
    return;
  }
  set_context_menu_at(shell_menu_files(*home), exe, label, wanted);
}

void apply_shell_menu(bool enabled, std::string_view language) {
  {
    std::lock_guard lock(wish_mutex);
    next_wish = MenuWish{std::string(shell_menu_label(language)), enabled};
    if (worker_running) return;
    worker_running = true;
  }
  spawn([] {
    while (true) {
      MenuWish wish;
      {
        std::lock_guard lock(wish_mutex);
        if (!next_wish) {
          worker_running = false;
          return;
        }
        wish = std::move(*next_wish);
        next_wish.reset();
      }
      set_context_menu(std::move(wish.label), wish.wanted);
    }
  });
}

}  // namespace vyk::app::browser
