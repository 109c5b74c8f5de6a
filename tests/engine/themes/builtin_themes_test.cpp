// The program's own build reads its two built-in packages with its own keys, and they carry the
// committed sources: a sheet or manifest edited without packaging again shows here.

#include <gtest/gtest.h>

#include "engine/themes/builtin_packages.h"
#include "engine/themes/theme_store.h"
#include "tests/support/temp_dir.h"

namespace vyk::themes {
namespace {

TEST(BuiltinThemes, ReadWithTheProgramsKeysAndMatchTheirSources) {
  const auto themes = builtin_themes();
  ASSERT_EQ(themes.size(), 2u) << "a built-in package does not read with this build's keys";
  EXPECT_EQ(themes[0].manifest.id, "carbon");
  EXPECT_EQ(themes[1].manifest.id, "classic");
  EXPECT_EQ(themes[1].css, "") << "classic is the base sheet alone";

  const std::string dir = VYK_BUILTIN_THEMES_DIR;
  const auto carbon_css = test::read_file(dir + "/carbon/carbon.css");
  ASSERT_TRUE(carbon_css.has_value());
  EXPECT_EQ(themes[0].css, *carbon_css);
  for (const auto& theme : themes) {
    const auto manifest = test::read_file(dir + "/" + theme.manifest.id + "/manifest.json");
    ASSERT_TRUE(manifest.has_value());
    auto read = read_manifest(*manifest);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), theme.manifest) << theme.manifest.id;
  }
  for (auto package : builtin_packages()) EXPECT_EQ(package[9], 14) << "built-ins cost 14";
}

}  // namespace
}  // namespace vyk::themes
