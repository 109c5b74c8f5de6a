#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace {

constexpr const char* kName = "VYK_TEST_TEMPORARY_VARIABLE";

// What a program started now finds in its environment.
std::optional<std::string> seen_by_a_child() {
  const auto r = vyk::test::run_child("/usr/bin/printenv", {kName}, "");
  if (r.status != 0) return std::nullopt;
  std::string value = r.out;
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

TEST(TemporaryEnvVar, HoldsItsValueWhileItLivesAndLeavesTheUsersOwnAlone) {
  struct Case {
    std::optional<std::string> users;  // set before, as by the user
    std::string during;                // what this process and its children see meanwhile
  };
  const Case cases[] = {
      {std::nullopt, "ours"},
      {"theirs", "theirs"},
      {"", ""},  // set though empty is the user's choice too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.users.value_or("(unset)"));
    if (c.users) {
      ::setenv(kName, c.users->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
    {
      vyk::platform::TemporaryEnvVar variable(kName, "ours");
      const char* now = std::getenv(kName);
      ASSERT_NE(now, nullptr);
      EXPECT_EQ(now, c.during);
      EXPECT_EQ(seen_by_a_child(), c.during);
    }
    // A program started afterwards inherits only what the user had set.
    EXPECT_EQ(seen_by_a_child(), c.users);
    const char* after = std::getenv(kName);
    EXPECT_EQ(after != nullptr ? std::optional<std::string>(after) : std::nullopt, c.users);
  }
  ::unsetenv(kName);
}

}  // namespace
