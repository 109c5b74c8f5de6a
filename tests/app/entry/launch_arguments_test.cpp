// What the command line asks of the program.

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/entry/launch_arguments.h"
#include "tests/support/temp_dir.h"

namespace {

using vyk::app::find_add_here_dir;
using vyk::app::find_theme_argument;
using Args = std::vector<std::string>;

TEST(LaunchArguments, FindTheFolderAfterTheFirstAddHere) {
  const std::pair<Args, std::optional<std::string>> cases[] = {
      {{"vyk", "--add-here", "/data"}, "/data"},
      {{"vyk", "--add-here", "\"/my files/\""}, "/my files/"},        // quoted by the launcher
      {{"vyk", "--add-here", "/data/\""}, "/data/"},                  // only a closing quote
      {{"vyk", "--add-here", "\u00a0 /data \t"}, "/data"},            // Unicode white space
      {{"vyk", "--add-here", "/a b"}, "/a b"},                        // inner spaces stay
      {{"vyk", "--add-here"}, std::nullopt},                          // last argument
      {{"vyk", "--add-here", " \"\" "}, std::nullopt},                // blank after trimming
      {{"vyk", "--add-here", "", "--add-here", "/x"}, std::nullopt},  // only the first counts
      {{"vyk", "/data"}, std::nullopt},
      // A file manager's address of a folder (Nemo's actions hand over these).
      {{"vyk", "--add-here", "file:///home/u/it's%20%22odd%22%20$(x)%25"},
       "/home/u/it's \"odd\" $(x)%"},
      {{"vyk", "--add-here", "FILE://localhost/a%2Fb/%D8%AF"}, "/a/b/د"},
      {{"vyk", "--add-here", "file://other-host/a"}, "file://other-host/a"},
      {{"vyk", "--add-here", "file:///a%00b"}, "file:///a%00b"},
      {{"vyk", "--add-here", "sftp://host/a"}, "sftp://host/a"},
  };
  for (const auto& [args, folder] : cases) {
    EXPECT_EQ(find_add_here_dir(args), folder) << ::testing::PrintToString(args);
  }
}

TEST(LaunchArguments, FindTheFirstThemeFileThatExists) {
  vyk::test::TempDir dir;
  const auto upper = dir.write("Dark.VYK", "x").string();
  const auto plain = dir.write("plain.vyk", "x").string();
  std::filesystem::create_directory(dir.path() / "folder.vyk");
  const auto folder = (dir.path() / "folder.vyk").string();
  const auto missing = (dir.path() / "missing.vyk").string();
  const auto text = dir.write("notes.txt", "x").string();

  const std::pair<Args, std::optional<std::string>> cases[] = {
      {{"vyk", upper}, upper},                   // any letter case, kept
      {{"vyk", folder, missing, plain}, plain},  // folders and missing files skipped
      {{"vyk", text}, std::nullopt},             // not a theme name: not looked at
      {{"vyk", " \"" + plain + "\" "}, plain},   // trimmed like the folder
      {{"vyk", "--add-here", plain}, plain},     // the folder's argument counts too
      {{plain}, std::nullopt},                   // the program name does not
  };
  for (const auto& [args, theme] : cases) {
    EXPECT_EQ(find_theme_argument(args), theme) << ::testing::PrintToString(args);
  }
}

TEST(LaunchArguments, TellHostModeByTheBrowsersArguments) {
  const std::string firefox = "vyk@veltrix.app";
  const std::pair<std::string, bool> cases[] = {
      {"chrome-extension://abcdef/", true},
      {"--native-messaging-host", true},
      {firefox, true},
      {"Chrome-Extension://abcdef/", false},
      {"--native-messaging-host=1", false},
      {"/home/user/manifest.json", false},
  };
  for (const auto& [argument, host] : cases) {
    EXPECT_EQ(vyk::app::is_host_mode_argument(argument, firefox), host) << argument;
  }
  EXPECT_FALSE(vyk::app::is_host_mode_argument("", ""));
}

}  // namespace
