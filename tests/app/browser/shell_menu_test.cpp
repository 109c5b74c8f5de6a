// The file manager's folder entry: its files in both languages, an Exec line that desktops read
// back as the same arguments (checked with GLib's own reader), and removal.
#include <glib.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/browser/shell_menu.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vyk::app::browser {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// The argument vector a desktop builds from the Exec line of `group` in `entry` for `folder`:
// GLib reads the key (string escapes), the field codes are filled in, and GLib splits the line
// (quoting), as desktops do.
std::vector<std::string> launched_arguments(const fs::path& entry, const char* group,
                                            const std::string& folder) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
  EXPECT_TRUE(g_key_file_load_from_file(keys.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr))
      << entry;
  gchar* exec = g_key_file_get_string(keys.get(), group, "Exec", nullptr);
  EXPECT_NE(exec, nullptr) << entry;
  if (exec == nullptr) return {};
  std::string line;
  for (const char* p = exec; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'f') {
      gchar* quoted = g_shell_quote(folder.c_str());
      line += quoted;
      g_free(quoted);
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      line += '%';
      ++p;
    } else {
      line += *p;
    }
  }
  g_free(exec);
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) << line;
  std::vector<std::string> out;
  for (gchar** a = argv; a && *a; ++a) out.emplace_back(*a);
  g_strfreev(argv);
  return out;
}

TEST(ShellMenu, TheLabelFollowsTheLanguage) {
  EXPECT_EQ(shell_menu_label("fa"), "دانلود با Vyk در اینجا");
  for (const char* other : {"en", "FA", "fa-IR", ""}) {
    EXPECT_EQ(shell_menu_label(other), "Download with Vyk here") << other;
  }
}

TEST(ShellMenu, TheEntryStartsTheProgramWithAddHereAndTheFolderWhateverThePathHolds) {
  const fs::path executables[] = {
      "/usr/bin/vyk",
      "/opt/My Apps/vyk",
      "/opt/q\"uote/$HOME/`cmd`/back\\slash/100%/vyk",
  };
  for (const auto& exe : executables) {
    test::TempDir dir;
    const auto files = shell_menu_files(dir.path());
    set_context_menu_at(files, exe, shell_menu_label("en"), true);
    const std::vector<std::string> expected = {exe.string(), "--add-here", "/home/u/My Folder"};
    EXPECT_EQ(launched_arguments(files.folder_entry, "Desktop Entry", "/home/u/My Folder"),
              expected)
        << exe;
    EXPECT_EQ(launched_arguments(files.background_entry, "Desktop Action DownloadHere",
                                 "/home/u/My Folder"),
              expected)
        << exe;
  }
}

TEST(ShellMenu, WritesBothEntriesInEitherLanguageAndRemovesThem) {
  test::TempDir dir;
  test::LogCapture logs;
  const auto files = shell_menu_files(dir.path());
  EXPECT_EQ(files.folder_entry,
            dir.path() / "applications" / "com.veltrix.vyk.DownloadHere.desktop");
  EXPECT_EQ(files.background_entry,
            dir.path() / "kio" / "servicemenus" / "com.veltrix.vyk.DownloadHere.desktop");

  set_context_menu_at(files, "/usr/bin/vyk", shell_menu_label("fa"), true);
  EXPECT_EQ(read_file(files.folder_entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=دانلود با Vyk در اینجا\n"
            "Icon=com.veltrix.vyk\n"
            "Exec=\"/usr/bin/vyk\" --add-here %f\n"
            "MimeType=inode/directory;\n"
            "NoDisplay=true\n"
            "Terminal=false\n");
  EXPECT_EQ(read_file(files.background_entry),
            "[Desktop Entry]\n"
            "Type=Service\n"
            "MimeType=inode/directory;\n"
            "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
            "Actions=DownloadHere;\n"
            "\n"
            "[Desktop Action DownloadHere]\n"
            "Name=دانلود با Vyk در اینجا\n"
            "Icon=com.veltrix.vyk\n"
            "Exec=\"/usr/bin/vyk\" --add-here %f\n");

  set_context_menu_at(files, "/usr/bin/vyk", shell_menu_label("en"), true);
  EXPECT_NE(read_file(files.folder_entry)->find("Name=Download with Vyk here\n"),
            std::string::npos);
  EXPECT_NE(read_file(files.background_entry)->find("Name=Download with Vyk here\n"),
            std::string::npos);

  set_context_menu_at(files, "/usr/bin/vyk", shell_menu_label("en"), false);
  EXPECT_FALSE(fs::exists(files.folder_entry));
  EXPECT_FALSE(fs::exists(files.background_entry));
  // Removing what is not there is no failure.
  set_context_menu_at(files, "/usr/bin/vyk", shell_menu_label("en"), false);
  EXPECT_EQ(
      logs.messages("vyk_lib::browser"),
      (std::vector<std::string>{"file manager menu registered", "file manager menu registered",
                                "file manager menu removed", "file manager menu removed"}));
}

TEST(ShellMenu, AppliedOnAThreadOfItsOwnTheLatestWishWins) {
  test::TempDir dir;
  test::ScopedEnv env({{"XDG_DATA_HOME", dir.path().string()}});
  test::LogCapture logs;
  const auto files = shell_menu_files(dir.path());
  apply_shell_menu(true, "fa");
  apply_shell_menu(false, "fa");
  apply_shell_menu(true, "en");
  ASSERT_TRUE(logs.wait_for("vyk_lib::browser", "file manager menu registered", 10s));
  // Whatever ran in between, the entry ends as the last call asked.
  ASSERT_TRUE(eventually([&] {
    const auto text = read_file(files.folder_entry);
    return text && text->find("Name=Download with Vyk here\n") != std::string::npos;
  }));
  logs.clear();
  apply_shell_menu(false, "en");
  // The worker's last word; the capture (and the logger it holds) must outlive it.
  ASSERT_TRUE(logs.wait_for("vyk_lib::browser", "file manager menu removed", 10s));
  EXPECT_FALSE(fs::exists(files.folder_entry));
  EXPECT_FALSE(fs::exists(files.background_entry));
}

TEST(ShellMenu, AFailureStopsTheWritingAndIsLogged) {
  test::TempDir dir;
  test::LogCapture logs;
  test::write_file(dir.path() / "applications", "a file where the folder should be");
  const auto files = shell_menu_files(dir.path());
  set_context_menu_at(files, "/usr/bin/vyk", "Download with Vyk here", true);
  EXPECT_FALSE(fs::exists(files.background_entry));
  EXPECT_EQ(logs.messages("vyk_lib::browser"),
            std::vector<std::string>{"file manager menu: Not a directory (os error 20)"});
}

}  // namespace
}  // namespace vyk::app::browser
