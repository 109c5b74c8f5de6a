// The save folder a category gives a download, run over the table of cases that the Add
// dialog's own copy of the rule runs too (ui/tests/unit/dialogs/saveDirCases.test.ts).

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/manager/category_choice.h"

namespace vyk {
namespace {

TEST(SaveDirFor, SharedCasesWithTheAddDialog) {
  std::ifstream in(VYK_FIXTURES_DIR "/save_dir_cases.json");
  ASSERT_TRUE(in) << "missing " VYK_FIXTURES_DIR "/save_dir_cases.json";
  const auto table = nlohmann::json::parse(in);

  Settings settings;
  settings.categories.clear();
  for (const auto& c : table.at("categories")) {
    Category category;
    category.name = c.at("name");
    category.sub_dir = c.at("sub_dir");
    settings.categories.push_back(category);
  }
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    settings.download_dir = c.at("download_dir");
    settings.organize_by_category = c.at("organize_by_category");
    EXPECT_EQ(save_dir_for(settings, c.at("category").get<std::string>()),
              c.at("expected").get<std::string>())
        << c.at("case").get<std::string>();
  }
}

}  // namespace
}  // namespace vyk
