#include "app/browser/shell_menu.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/browser/browser_texts.h"
#include "engine/core/engine_error.h"
#include "engine/core/log.h"
#include "engine/core/tasks.h"
#include "engine/records/state_files.h"
#include "platform/env.h"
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

std::string exec_line(const fs::path& executable) {
  return desktop_exec_argument(executable.string()) + " --add-here %f";
}

std::optional<fs::path> data_home() {
  if (auto v = platform::env_var("XDG_DATA_HOME"); v && (*v)[0] == '/') return fs::path(*v);
  if (auto home = platform::home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

Result<void, std::string> write_entry(const fs::path& path, const std::string& text) {
  if (auto r = replace_file(path, text); !r.ok()) return system_error_text(r.error());
  // KDE reads service menus from the user's folder only when they are executable.
  if (::chmod(path.c_str(), 0700) != 0) {
    return system_error_text(std::error_code(errno, std::generic_category()));
  }
  return {};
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

ShellMenuFiles shell_menu_files(const fs::path& home) {
  return {home / "applications" / std::string(kMenuFileName),
          home / "kio" / "servicemenus" / std::string(kMenuFileName)};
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

std::string folder_entry_text(std::string_view label, const fs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Icon={}\n"
      "Exec={}\n"
      "MimeType=inode/directory;\n"
      "NoDisplay=true\n"
      "Terminal=false\n",
      value_escape(label), kMenuIconName, exec_line(executable));
}

std::string background_entry_text(std::string_view label, const fs::path& executable) {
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
      "Exec={}\n",
      value_escape(label), kMenuIconName, exec_line(executable));
}

void set_context_menu_at(const ShellMenuFiles& files, const fs::path& executable,
                         std::string_view label, bool wanted) {
  const auto logger = log::get(log::kBrowser);
  if (!wanted) {
    std::error_code ignored;
    fs::remove(files.background_entry, ignored);
    fs::remove(files.folder_entry, ignored);
    logger->info(fmt::runtime(kMenuText), "removed");
    return;
  }
  for (const auto& [path, text] :
       {std::pair{files.folder_entry, folder_entry_text(label, executable)},
        std::pair{files.background_entry, background_entry_text(label, executable)}}) {
    if (auto r = write_entry(path, text); !r.ok()) {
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
  auto home = data_home();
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
