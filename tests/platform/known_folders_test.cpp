// Known folders from the environment and the XDG user-dirs configuration.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using vyk::test::ScopedEnv;
using vyk::test::TempDir;

using Var = std::optional<std::string>;

// Calls the folder lookups of vyk::platform under a controlled environment and compares the paths
// they return. Nearly every test walks a table: a row gives the variables, with nullopt meaning
// unset, ScopedEnv applies them for one pass of the loop, and SCOPED_TRACE adds the row's name to
// a failure. The last two tests also write a user-dirs.dirs file, which has to exist before the
// lookup runs.
TEST(KnownFolders, DefaultDownloadDir) {
  struct Case {
    const char* name;
    Var userprofile;
    Var home;
    const char* want;
  };
  // USERPROFILE wins as soon as it is set, even when empty, which leaves the relative
  // "Downloads/Vyk". A value that is not valid UTF-8 counts as unset: \xff can never occur in
  // UTF-8 and \xc3 lacks its second byte, so the lookup moves on to HOME and finally to ".". The
  // bytes \xd9\x85 form one valid character and pass through unchanged.
  const std::vector<Case> cases = {
      {"HOME only", std::nullopt, "/home/me", "/home/me/Downloads/Vyk"},
      {"USERPROFILE first", "/profiles/me", "/home/me", "/profiles/me/Downloads/Vyk"},
      {"neither", std::nullopt, std::nullopt, "./Downloads/Vyk"},
      {"empty USERPROFILE", "", "/home/me", "Downloads/Vyk"},
      {"empty HOME", std::nullopt, "", "Downloads/Vyk"},
      {"USERPROFILE not UTF-8", "/p/\xff", "/home/me", "/home/me/Downloads/Vyk"},
      {"both not UTF-8", "/p/\xff", "/h/\xc3", "./Downloads/Vyk"},
      {"home ends in a separator", std::nullopt, "/home/me/", "/home/me/Downloads/Vyk"},
      {"root", std::nullopt, "/", "/Downloads/Vyk"},
      {"UTF-8 kept", std::nullopt, "/home/\xd9\x85", "/home/\xd9\x85/Downloads/Vyk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env{{"USERPROFILE", c.userprofile}, {"HOME", c.home}};
    EXPECT_EQ(vyk::platform::default_download_dir(), c.want);
  }
}

TEST(KnownFolders, AppDataDir) {
  struct Case {
    const char* name;
    Var xdg_data_home;
    const char* want;
  };
  // Here an empty value counts as unset, unlike an empty USERPROFILE in the download folder's
  // lookup. The application's own folder name is appended in either case.
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME", "/data", "/data/com.veltrix.vyk"},
      {"unset", std::nullopt, "/home/me/.local/share/com.veltrix.vyk"},
      {"empty", "", "/home/me/.local/share/com.veltrix.vyk"},
      {"relative is ignored", "rel/data", "/home/me/.local/share/com.veltrix.vyk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env{{"HOME", "/home/me"}, {"XDG_DATA_HOME", c.xdg_data_home}};
    EXPECT_EQ(vyk::platform::app_data_dir(), fs::path(c.want));
  }
}

TEST(KnownFolders, BaseFoldersTakeOnlyAbsoluteXdgValues) {
  struct Case {
    const char* name;
    Var value;
    const char* data;
    const char* config;
  };
  const std::vector<Case> cases = {
      {"set", "/xdg", "/xdg", "/xdg"},
      {"unset", std::nullopt, "/home/me/.local/share", "/home/me/.config"},
      {"empty", "", "/home/me/.local/share", "/home/me/.config"},
      {"relative is ignored", "rel/xdg", "/home/me/.local/share", "/home/me/.config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables get the same value, so one row checks that the two lookups follow the same
    // rule and differ only in their default below HOME.
    ScopedEnv env{{"HOME", "/home/me"}, {"XDG_DATA_HOME", c.value}, {"XDG_CONFIG_HOME", c.value}};
    EXPECT_EQ(vyk::platform::data_home(), fs::path(c.data));
    EXPECT_EQ(vyk::platform::config_home(), fs::path(c.config));
  }
}

TEST(KnownFolders, UserDownloadsDirFromUserDirs) {
  struct Case {
    const char* name;
    std::optional<std::string> user_dirs;  // content of user-dirs.dirs; nullopt: no file
    std::string want;                      // relative to HOME unless absolute
  };
  // A value counts only if it is quoted and starts with "/" or "$HOME/"; "$HOMEDIR/dl" shows that
  // a mere prefix of the name is not enough. Rejected lines fall back to Downloads under HOME.
  // Without the C++ escapes, the row with escaped characters reads "$HOME/My \"DL\" \$x" in the
  // file, and each backslash there is dropped.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "Downloads"},
      {"under home", "XDG_DOWNLOAD_DIR=\"$HOME/Stuff\"\n", "Stuff"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/mnt/dl\"\n", "/mnt/dl"},
      {"among other lines",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "  XDG_DOWNLOAD_DIR = \"$HOME/Incoming\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
       "Incoming"},
      {"escaped characters", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\" \\$x\"\n", "My \"DL\" $x"},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", ""},
      {"relative path ignored", "XDG_DOWNLOAD_DIR=\"dl\"\n", "Downloads"},
      {"unquoted ignored", "XDG_DOWNLOAD_DIR=$HOME/dl\n", "Downloads"},
      {"other variable ignored", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/dl\"\n", "Downloads"},
      {"commented out", "#XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", "Downloads"},
      {"last one wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    // A folder apart from home, so a lookup that ignored XDG_CONFIG_HOME and read ~/.config would
    // find no file.
    TempDir config;
    if (c.user_dirs) std::ofstream(config.path() / "user-dirs.dirs") << *c.user_dirs;
    ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", config.path().string()}};
    // The empty case needs its own branch: joining a path with an empty one adds a trailing
    // separator, and the result would no longer equal the plain home path.
    const fs::path want = c.want.empty()     ? home.path()
                          : c.want[0] == '/' ? fs::path(c.want)
                                             : home.path() / c.want;
    EXPECT_EQ(vyk::platform::user_downloads_dir(), want);
  }
}

TEST(KnownFolders, UserDirsUnderTheDefaultConfigFolder) {
  TempDir home;
  // An output stream creates a file but not its folder; without this line nothing would be written
  // and the lookup would give the default.
  fs::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Got\"\n";
  // XDG_CONFIG_HOME is unset explicitly, since a value inherited from the user's session would
  // lead the lookup away from this home.
  ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
  EXPECT_EQ(vyk::platform::user_downloads_dir(), home.path() / "Got");
}

}  // namespace
