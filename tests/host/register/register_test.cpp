// The native-messaging manifests byte for byte, where they go, and that an unchanged
// installation rewrites nothing.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/extension_ids.h"
#include "host/register/register.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vyk::host {
namespace {

namespace fs = std::filesystem;
using test::read_file;

TEST(Manifests, ReadKeyByKeyInSortedOrderWithTwoSpaces) {
  const fs::path exe = "/opt/My Apps/vyk\\bin/vyk";
  // The two browser families differ only in the key that names the extension allowed to talk.
  const std::string common =
      "  \"description\": \"Veltrix Download Manager integration module\",\n"
      "  \"name\": \"com.veltrix.vyk\",\n"
      "  \"path\": \"/opt/My Apps/vyk\\\\bin/vyk\",\n"
      "  \"type\": \"stdio\"\n"
      "}";
  EXPECT_EQ(chromium_manifest(exe, "abcdefghijklmnopabcdefghijklmnop"),
            "{\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"\n"
            "  ],\n" +
                common);
  EXPECT_EQ(firefox_manifest(exe, "vyk@veltrix.com"),
            "{\n"
            "  \"allowed_extensions\": [\n"
            "    \"vyk@veltrix.com\"\n"
            "  ],\n" +
                common);
}

class RegistrationTest : public ::testing::Test {
 protected:
  Registration registration(fs::path exe) {
    return {std::move(exe),
            dir_.path() / "data",
            dir_.path() / "home",
            dir_.path() / "home" / ".config",
            std::string(kChromiumExtensionId),
            std::string(kFirefoxExtensionId)};
  }
  std::vector<fs::path> expected_files() {
    const fs::path home = dir_.path() / "home";
    const fs::path data = dir_.path() / "data" / "native-messaging";
    return {data / "com.veltrix.vyk.json",
            data / "com.veltrix.vyk.firefox.json",
            home / ".config/google-chrome/NativeMessagingHosts/com.veltrix.vyk.json",
            home / ".config/microsoft-edge/NativeMessagingHosts/com.veltrix.vyk.json",
            home / ".config/chromium/NativeMessagingHosts/com.veltrix.vyk.json",
            home / ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.veltrix.vyk.json",
            home / ".mozilla/native-messaging-hosts/com.veltrix.vyk.json"};
  }
  test::TempDir dir_;
};

TEST_F(RegistrationTest, EveryBrowserGetsItsManifestAndAnUnchangedOneIsNotRewritten) {
  ASSERT_TRUE(write_manifests(registration("/usr/bin/vyk")).ok());
  const auto files = expected_files();
  const std::string chromium = chromium_manifest("/usr/bin/vyk", kChromiumExtensionId);
  const std::string firefox = firefox_manifest("/usr/bin/vyk", kFirefoxExtensionId);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool is_firefox = i == 1 || i == files.size() - 1;
    EXPECT_EQ(read_file(files[i]), is_firefox ? firefox : chromium) << files[i];
  }

  // Stamp every file in the past, so a rewrite could not keep its time by chance.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& f : files) fs::last_write_time(f, past);
  // A hand-edited copy is replaced; the others stay untouched.
  test::write_file(files[4], "{\"edited\": true}");
  fs::last_write_time(files[4], past);

  ASSERT_TRUE(write_manifests(registration("/usr/bin/vyk")).ok());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i == 4) {
      EXPECT_EQ(read_file(files[i]), chromium);
      EXPECT_NE(fs::last_write_time(files[i]), past);
    } else {
      EXPECT_EQ(fs::last_write_time(files[i]), past) << files[i];
    }
  }

  // After the program moved every manifest names the new place.
  ASSERT_TRUE(write_manifests(registration("/opt/vyk/vyk")).ok());
  EXPECT_EQ(read_file(files[2]), chromium_manifest("/opt/vyk/vyk", kChromiumExtensionId));
  EXPECT_EQ(read_file(files[6]), firefox_manifest("/opt/vyk/vyk", kFirefoxExtensionId));
}

// A link planted at a manifest's name, or at a temporary name an older program used, leads the
// registration nowhere: the file it points to keeps its bytes, the manifest is a file of its own.
TEST_F(RegistrationTest, APlantedLinkIsNeverWrittenThrough) {
  const fs::path victim = dir_.path() / "victim";
  test::write_file(victim, "someone else's file");
  const auto files = expected_files();
  for (const auto& f : files) {
    fs::create_directories(f.parent_path());
    fs::create_symlink(victim, f);
    fs::path old_temp = f;
    old_temp.replace_extension("tmp");
    if (!fs::exists(fs::symlink_status(old_temp))) fs::create_symlink(victim, old_temp);
  }
  ASSERT_TRUE(write_manifests(registration("/usr/bin/vyk")).ok());
  EXPECT_EQ(read_file(victim), "someone else's file");
  for (const auto& f : files) {
    EXPECT_FALSE(fs::is_symlink(f)) << f;
    EXPECT_TRUE(read_file(f)->starts_with("{\n  \"allowed_")) << f;
  }
}

TEST_F(RegistrationTest, TheFirstFailureStopsTheRestAndIsReported) {
  // A file where Edge's folder would be: Chrome's manifest is written, Chromium's is not.
  fs::create_directories(dir_.path() / "home/.config");
  test::write_file(dir_.path() / "home/.config/microsoft-edge", "not a folder");
  auto r = write_manifests(registration("/usr/bin/vyk"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  const auto files = expected_files();
  EXPECT_TRUE(fs::exists(files[2]));
  EXPECT_FALSE(fs::exists(files[4]));
  EXPECT_FALSE(fs::exists(files[6]));
}

// The registration as the program runs it, its folders taken from the environment: the Chromium
// family reads its folders under $XDG_CONFIG_HOME when that is an absolute path, Firefox under
// ~/.mozilla whatever it says.
TEST(RegisterNativeHost, PutsTheChromiumFamilysManifestsUnderXdgConfigHome) {
  struct Case {
    const char* name;
    const char* config_home;    // nullptr: unset; "/..." stands for a folder in the test's folder
    const char* chromium_base;  // in the test's folder: where the Chromium family's folders are
  };
  const Case cases[] = {
      {"absolute", "/xdg config", "xdg config"},
      {"unset", nullptr, "home/.config"},
      {"relative is ignored", "rel", "home/.config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::optional<std::string> value;
    if (c.config_home != nullptr) {
      value = c.config_home[0] == '/' ? dir.path().string() + c.config_home : c.config_home;
    }
    test::ScopedEnv env({{"HOME", (dir.path() / "home").string()},
                         {"XDG_DATA_HOME", (dir.path() / "data").string()},
                         {"XDG_CONFIG_HOME", value}});
    test::LogCapture logs;
    register_native_host();
    EXPECT_EQ(
        logs.messages("vyk_lib::browser"),
        std::vector<std::string>{"browser integration: native host registered (2 manifests)"});
    const fs::path base = dir.path() / c.chromium_base;
    for (const char* browser :
         {"google-chrome", "microsoft-edge", "chromium", "BraveSoftware/Brave-Browser"}) {
      const auto text = read_file(base / browser / "NativeMessagingHosts/com.veltrix.vyk.json");
      ASSERT_TRUE(text) << browser;
      EXPECT_NE(text->find("chrome-extension://"), std::string::npos) << browser;
    }
    const auto firefox =
        read_file(dir.path() / "home/.mozilla/native-messaging-hosts/com.veltrix.vyk.json");
    ASSERT_TRUE(firefox);
    EXPECT_NE(firefox->find("allowed_extensions"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "data/com.veltrix.vyk/native-messaging"));
    // Nothing of the Chromium family lands in the other place.
    if (std::string(c.chromium_base) != "home/.config") {
      EXPECT_FALSE(fs::exists(dir.path() / "home/.config"));
    }
  }
}

}  // namespace
}  // namespace vyk::host
