// Opening and revealing through a private desktop: a stand-in default program that records what
// it was given, and a stand-in file manager on a private session bus.

#include <gtest/gtest.h>

#include "platform/opener.h"
#include "tests/support/desktop_standin.h"

namespace vyk {
namespace {

class OpenerTest : public ::testing::Test {
 protected:
  test::DesktopStandIn desktop;  // first: before GIO reads the environment
  test::TempDir files;
};

// The program gets a local file as its path, an address as it is.
TEST_F(OpenerTest, OpensFilesFoldersAndAddressesWithTheDefaultProgram) {
  const auto text = files.write("notes.txt", "hello\n");
  const auto partial = files.write("movie.mp4.vykpart", "the first bytes of a film");
  struct Case {
    std::string target;
    std::string handed_over;
    bool address;
  };
  const Case cases[] = {
      {text, text, false},
      {partial, partial, false},
      {files.path(), files.path(), false},
      {"https://example.org/page", "https://example.org/page", true},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const auto opened = c.address ? platform::open_uri(c.target) : platform::open_path(c.target);
    ASSERT_TRUE(opened.ok()) << c.target << ": " << opened.error();
    expected.push_back(c.handed_over);
    EXPECT_EQ(desktop.wait_for_opened(expected.size()), expected);
  }
}

// A program file is handed to a program for its type, never started: the stand-in knows no
// program type, so opening fails instead of running it.
TEST_F(OpenerTest, NeverRunsAnExecutableFile) {
  const auto marker = files.path() / "ran";
  const auto program = files.write("setup.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  if (platform::open_path(program).ok()) {
    EXPECT_EQ(desktop.wait_for_opened(1), (std::vector<std::string>{program.string()}));
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(OpenerTest, RevealsThroughTheFileManager) {
  test::FileManagerStandIn file_manager;
  const auto file = files.write("a b.txt", "x");
  ASSERT_TRUE(platform::reveal_path(file).ok());
  const auto calls = file_manager.wait_for_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"file://" + files.path().string() + "/a%20b.txt"}));
  EXPECT_TRUE(desktop.opened().empty());
}

TEST_F(OpenerTest, WithoutAFileManagerRevealOpensTheFolder) {
  const auto file = files.write("a.txt", "x");
  ASSERT_TRUE(platform::reveal_path(file).ok());
  EXPECT_EQ(desktop.wait_for_opened(1), (std::vector<std::string>{files.path().string()}));
}

TEST_F(OpenerTest, NoDefaultProgramIsAnError) {
  for (const auto& target : {files.write("picture.png", "\x89PNG\r\n\x1a\n").string(),
                             std::string("vyk-unknown-scheme:thing")}) {
    const auto opened =
        target.starts_with("/") ? platform::open_path(target) : platform::open_uri(target);
    ASSERT_FALSE(opened.ok()) << target;
    EXPECT_FALSE(opened.error().empty()) << target;
  }
  EXPECT_TRUE(desktop.opened().empty());
}

}  // namespace
}  // namespace vyk
