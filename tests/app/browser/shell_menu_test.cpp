// The file manager's folder entry: its files in both languages and their removal; each file
// manager's way of starting it, carried out for real against a stand-in program, for folder names
// that a shell would read as code; and that the desktop's program for folders stays what it was.
#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/browser/shell_menu.h"
#include "app/entry/launch_arguments.h"
#include "engine/core/tasks.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vyk::app::browser {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// A stand-in for the program: a script that writes each argument it gets, NUL-terminated, to
// `record`. It lies in a folder whose name needs quoting in every form the entry uses.
struct StandInProgram {
  explicit StandInProgram(const fs::path& dir)
      : executable(dir / "bin it's \"odd\" $(x) `y` \\ 100% %f" / "vyk"), record(dir / "argv") {
    fs::create_directories(executable.parent_path());
    test::write_file(executable, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.string() + "'\n");
    ::chmod(executable.c_str(), 0755);
  }
  // The arguments of the last start, or nothing when it did not start.
  std::vector<std::string> last_arguments() const {
    std::vector<std::string> out;
    const auto text = read_file(record);
    if (!text) return out;
    std::string current;
    for (char c : *text) {
      if (c == '\0') {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current += c;
      }
    }
    fs::remove(record);
    return out;
  }
  fs::path executable;
  fs::path record;
};

std::string gstring(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// The Exec line of `group` as a key-file reader gives it (string escapes undone).
std::string exec_line(const fs::path& file, const char* group) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
  EXPECT_TRUE(g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr))
      << file;
  return gstring(g_key_file_get_string(keys.get(), group, "Exec", nullptr));
}

// `line` with the token `%<token>` replaced by `value` and "%%" by "%", as every file manager
// fills its command lines in.
std::string fill_in(const std::string& line, char token, const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == token) {
      out += value;
      ++i;
    } else if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

// Splits `line` by the shell's rules, as the file managers do (GLib's parser; KDE's own follows
// the same rules), and runs it.
void run_line(const std::string& line) {
  gchar** argv = nullptr;
  GError* error = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(line.c_str(), nullptr, &argv, &error))
      << line << ": " << (error ? error->message : "");
  std::vector<std::string> args;
  for (gchar** a = argv + 1; *a != nullptr; ++a) args.emplace_back(*a);
  const std::string program = argv[0];
  g_strfreev(argv);
  EXPECT_EQ(test::run_child(program, args, "").status, 0) << line;
}

std::string file_uri(const fs::path& path) {
  return gstring(g_filename_to_uri(path.c_str(), nullptr, nullptr));
}

TEST(ShellMenu, TheLabelFollowsTheLanguage) {
  EXPECT_EQ(shell_menu_label("fa"), "دانلود با Vyk در اینجا");
  for (const char* other : {"en", "FA", "fa-IR", ""}) {
    EXPECT_EQ(shell_menu_label(other), "Download with Vyk here") << other;
  }
}

// Every file manager's start of the entry, carried out, hands the folder to the program as one
// argument that the program reads back as exactly that folder; no part of a name is ever run.
TEST(ShellMenu, EveryFileManagerHandsTheFolderOverUnchanged) {
  test::TempDir dir;
  const StandInProgram vyk(dir.path());
  const auto files = shell_menu_files(dir.path() / "data");
  set_context_menu_at(files, vyk.executable, shell_menu_label("en"), true);
  // A shell that ran a part of a name would leave these files in the current folder.
  const char* names[] = {
      "My Folder",
      "it's \"quoted\" here",
      "$(touch pwned) `touch pwned2`",
      "back\\slash; & | < > * ? [x] ~ #",
      "100% %f %U %%",
      "دانلود",
      "line\nbreak",
  };
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    const fs::path folder = dir.path() / "folders" / name;
    fs::create_directories(folder);
    const auto handed_over = [&](const char* how) {
      std::vector<std::string> argv = vyk.last_arguments();
      ASSERT_EQ(argv.size(), 2u) << how;
      EXPECT_EQ(argv[0], "--add-here") << how;
      argv.insert(argv.begin(), "vyk");
      EXPECT_EQ(find_add_here_dir(argv), folder.string()) << how;
    };

    // KDE fills %f with the path quoted for the shell.
    gchar* quoted = g_shell_quote(folder.c_str());
    run_line(fill_in(exec_line(files.kde_service_menu, "Desktop Action DownloadHere"), 'f',
                     gstring(quoted)));
    handed_over("KDE");
    // FileManager-Actions (Caja) quotes each parameter for the shell as well.
    quoted = g_shell_quote(folder.c_str());
    run_line(fill_in(exec_line(files.caja_action, "X-Action-Profile profile-zero"), 'f',
                     gstring(quoted)));
    handed_over("Caja");
    // Nemo only wraps each address in the quote the action asks for.
    run_line(
        fill_in(exec_line(files.nemo_action, "Nemo Action"), 'U', "\"" + file_uri(folder) + "\""));
    handed_over("Nemo");
    // Nautilus runs the script with the selected paths, one per line, and the folder shown.
    const std::string script = files.nautilus_script("Download with Vyk here").string();
    if (name.find('\n') == std::string::npos) {
      test::run_child(script, {}, "",
                      {{"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", folder.string() + "\n"},
                       {"NAUTILUS_SCRIPT_CURRENT_URI", file_uri(folder.parent_path())}});
      handed_over("Nautilus, the folder selected");
    }
    test::run_child(script, {}, "",
                    {{"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", std::nullopt},
                     {"NAUTILUS_SCRIPT_CURRENT_URI", file_uri(folder)}});
    handed_over("Nautilus, the folder shown");
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));

  // A selected file that is no folder: the folder being shown.
  const fs::path shown = dir.path() / "folders" / "My Folder";
  test::write_file(shown / "a file", "x");
  test::run_child(files.nautilus_script("Download with Vyk here").string(), {}, "",
                  {{"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", (shown / "a file").string() + "\n"},
                   {"NAUTILUS_SCRIPT_CURRENT_URI", file_uri(shown)}});
  const auto args = vyk.last_arguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(find_add_here_dir({"vyk", args[0], args[1]}), shown.string());
}

mode_t rights_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ShellMenu, WritesEveryEntryInEitherLanguageAndRemovesThem) {
  test::TempDir dir;
  test::LogCapture logs;
  const auto files = shell_menu_files(dir.path());
  EXPECT_EQ(files.kde_service_menu,
            dir.path() / "kio/servicemenus/com.veltrix.vyk.DownloadHere.desktop");
  EXPECT_EQ(files.nautilus_script("Download with Vyk here"),
            dir.path() / "nautilus/scripts/Download with Vyk here");
  EXPECT_EQ(files.nemo_action,
            dir.path() / "nemo/actions/com.veltrix.vyk.DownloadHere.nemo_action");
  EXPECT_EQ(files.caja_action,
            dir.path() / "file-manager/actions/com.veltrix.vyk.DownloadHere.desktop");
  // What an older program wrote among the applications goes, whatever is asked.
  const fs::path old_entry = dir.path() / "applications/com.veltrix.vyk.DownloadHere.desktop";
  test::write_file(old_entry, "[Desktop Entry]\nMimeType=inode/directory;\n");

  const fs::path persian_script = files.nautilus_script("دانلود با Vyk در اینجا");
  const fs::path english_script = files.nautilus_script("Download with Vyk here");
  set_context_menu_at(files, "/usr/bin/vyk", shell_menu_label("fa"), true);
  EXPECT_FALSE(fs::exists(old_entry));
  EXPECT_EQ(read_file(files.kde_service_menu),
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
  EXPECT_EQ(read_file(files.nemo_action),
            "[Nemo Action]\n"
            "Name=دانلود با Vyk در اینجا\n"
            "Icon-Name=com.veltrix.vyk\n"
            "Exec='/usr/bin/vyk' --add-here %U\n"
            "Selection=s\n"
            "Extensions=dir;\n"
            "Quote=double\n");
  EXPECT_EQ(read_file(files.caja_action),
            "[Desktop Entry]\n"
            "Type=Action\n"
            "Name=دانلود با Vyk در اینجا\n"
            "Icon=com.veltrix.vyk\n"
            "Profiles=profile-zero;\n"
            "TargetContext=true\n"
            "TargetLocation=true\n"
            "\n"
            "[X-Action-Profile profile-zero]\n"
            "Name=دانلود با Vyk در اینجا\n"
            "Exec='/usr/bin/vyk' --add-here %f\n"
            "MimeTypes=inode/directory;\n");
  ASSERT_TRUE(read_file(persian_script));
  EXPECT_TRUE(read_file(persian_script)->starts_with("#!/bin/sh\n"));
  EXPECT_FALSE(fs::exists(english_script));
  // Scripts and KDE's service menus must be executable; nothing is open to others.
  EXPECT_EQ(rights_of(persian_script) & 0777, 0700u);
  EXPECT_EQ(rights_of(files.kde_service_menu) & 0777, 0700u);
  EXPECT_EQ(rights_of(files.nemo_action) & 0777, 0600u);
  EXPECT_EQ(rights_of(files.caja_action) & 0777, 0600u);

  set_context_menu_at(files, "/usr/bin/vyk", shell_menu_label("en"), true);
  for (const auto& f : {files.kde_service_menu, files.nemo_action, files.caja_action}) {
    EXPECT_NE(read_file(f)->find("Name=Download with Vyk here\n"), std::string::npos) << f;
  }
  EXPECT_TRUE(fs::exists(english_script));
  EXPECT_FALSE(fs::exists(persian_script));

  set_context_menu_at(files, "/usr/bin/vyk", shell_menu_label("en"), false);
  for (const auto& f : {files.kde_service_menu, english_script, persian_script, files.nemo_action,
                        files.caja_action, old_entry}) {
    EXPECT_FALSE(fs::exists(f)) << f;
  }
  // Removing what is not there is no failure.
  set_context_menu_at(files, "/usr/bin/vyk", shell_menu_label("en"), false);
  EXPECT_EQ(
      logs.messages("vyk_lib::browser"),
      (std::vector<std::string>{"file manager menu registered", "file manager menu registered",
                                "file manager menu removed", "file manager menu removed"}));
}

// The default program for folders as `xdg-mime` and `gio` name it, in a private desktop whose
// only file manager is a stand-in. Each program lists what a desktop's cache of desktop entries
// says, so the caches are rebuilt as a desktop rebuilds them after an install.
class FolderDefault : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool :
         {"/usr/bin/xdg-mime", "/usr/bin/gio", "/usr/bin/update-desktop-database"}) {
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    fs::create_directories(dir_.path() / "system/applications");
    test::write_file(dir_.path() / "system/applications/standin-files.desktop",
                     "[Desktop Entry]\nType=Application\nName=Stand-in Files\nExec=/bin/true "
                     "%U\nMimeType=inode/directory;\n");
    fs::create_directory_symlink("/usr/share/mime", dir_.path() / "system/mime");
    fs::create_directories(dir_.path() / "home");
  }
  std::vector<test::EnvChange> env() const {
    return {{"HOME", (dir_.path() / "home").string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"XDG_DATA_DIRS", (dir_.path() / "system").string()},
            {"XDG_CONFIG_DIRS", (dir_.path() / "system-config").string()},
            // xdg-mime asks the running desktop's own tools when it knows one.
            {"XDG_CURRENT_DESKTOP", std::nullopt},
            {"XDG_SESSION_DESKTOP", std::nullopt},
            {"DESKTOP_SESSION", std::nullopt},
            {"KDE_FULL_SESSION", std::nullopt},
            {"GNOME_DESKTOP_SESSION_ID", std::nullopt},
            {"MATE_DESKTOP_SESSION_ID", std::nullopt}};
  }
  fs::path data_home() const { return dir_.path() / "data"; }
  // What each of the two programs names as the default for folders.
  std::pair<std::string, std::string> defaults() const {
    for (const auto& apps : {dir_.path() / "system/applications", data_home() / "applications"}) {
      if (fs::exists(apps)) test::run_child("/usr/bin/update-desktop-database", {apps}, "", env());
    }
    auto xdg =
        test::run_child("/usr/bin/xdg-mime", {"query", "default", "inode/directory"}, "", env())
            .out;
    while (!xdg.empty() && xdg.back() == '\n') xdg.pop_back();
    const auto gio = test::run_child("/usr/bin/gio", {"mime", "inode/directory"}, "", env()).out;
    std::string gio_default = gio.substr(0, gio.find('\n'));
    if (auto colon = gio_default.rfind(": "); colon != std::string::npos) {
      gio_default = gio_default.substr(colon + 2);
    }
    return {xdg, gio_default};
  }
  test::TempDir dir_;
};

TEST_F(FolderDefault, TheEntryNeverTakesOverOpeningFolders) {
  const StandInProgram vyk(dir_.path());
  const auto files = shell_menu_files(data_home());
  const std::pair<std::string, std::string> file_manager = {"standin-files.desktop",
                                                            "standin-files.desktop"};
  ASSERT_EQ(defaults(), file_manager);

  set_context_menu_at(files, vyk.executable, shell_menu_label("en"), true);
  EXPECT_EQ(defaults(), file_manager);
  set_context_menu_at(files, vyk.executable, shell_menu_label("fa"), true);
  EXPECT_EQ(defaults(), file_manager);
  set_context_menu_at(files, vyk.executable, shell_menu_label("fa"), false);
  EXPECT_EQ(defaults(), file_manager);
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
    const auto text = read_file(files.nemo_action);
    return text && text->find("Name=Download with Vyk here\n") != std::string::npos &&
           fs::exists(files.nautilus_script("Download with Vyk here")) &&
           !fs::exists(files.nautilus_script("دانلود با Vyk در اینجا"));
  }));
  logs.clear();
  apply_shell_menu(false, "en");
  // The worker's last word; the capture (and the logger it holds) must outlive it.
  ASSERT_TRUE(logs.wait_for("vyk_lib::browser", "file manager menu removed", 10s));
  EXPECT_FALSE(fs::exists(files.kde_service_menu));
  EXPECT_FALSE(fs::exists(files.nautilus_script("Download with Vyk here")));
  // The worker may still be leaving after its last word; the log capture and the environment it
  // read are restored only once it has gone.
  EXPECT_TRUE(wait_for_spawned_tasks(std::chrono::steady_clock::now() + 10s));
}

TEST(ShellMenu, AFailureStopsTheWritingAndIsLogged) {
  test::TempDir dir;
  test::LogCapture logs;
  test::write_file(dir.path() / "kio", "a file where the folder should be");
  const auto files = shell_menu_files(dir.path());
  set_context_menu_at(files, "/usr/bin/vyk", "Download with Vyk here", true);
  EXPECT_FALSE(fs::exists(files.nautilus_script("Download with Vyk here")));
  EXPECT_EQ(logs.messages("vyk_lib::browser"),
            std::vector<std::string>{"file manager menu: Not a directory (os error 20)"});
}

// The entry's files name a program to run: written through a new temporary file, never through
// whatever a link planted at their names, or at a temporary name, points to.
TEST(ShellMenu, APlantedLinkIsReplacedNotWrittenThrough) {
  test::TempDir dir;
  const auto files = shell_menu_files(dir.path() / "data");
  const fs::path victim = dir.write("victim", "untouched");
  ::chmod(victim.c_str(), 0644);
  const std::vector<fs::path> places = {files.kde_service_menu,
                                        files.nautilus_script("Download with Vyk here"),
                                        files.nemo_action, files.caja_action};
  for (const auto& p : places) {
    fs::create_directories(p.parent_path());
    fs::create_symlink(victim, p);
    fs::create_symlink(victim, p.string() + ".tmp");
  }
  set_context_menu_at(files, "/usr/bin/vyk", "Download with Vyk here", true);
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_EQ(rights_of(victim), 0644u);
  for (const auto& p : places) EXPECT_FALSE(fs::is_symlink(p)) << p;
}

}  // namespace
}  // namespace vyk::app::browser
