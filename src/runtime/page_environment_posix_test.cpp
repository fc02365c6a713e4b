/*
 * Checks both views of the environment after set_for_web_view: this process sees the added
 * variables, while the copy for other programs lacks them and keeps the user's own. The test
 * changes the real environment of the test process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "runtime/page_environment.h"

namespace tallyden::runtime {
namespace {

bool has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

TEST(PageEnvironment, OtherProgramsGetTheEnvironmentTheUserGave) {
  ASSERT_EQ(setenv("TALLYDEN_TEST_USER_SET", "mine", 1), 0);
  // An inherited value would count as the user's and would then stay in the copy.
  ASSERT_EQ(unsetenv("TALLYDEN_TEST_OURS"), 0);

  set_for_web_view("TALLYDEN_TEST_USER_SET", "ours");
  set_for_web_view("TALLYDEN_TEST_OURS", "1");
  set_for_web_view("TALLYDEN_TEST_EMPTY", "");

  // The web view's processes inherit both; the user's value wins.
  EXPECT_STREQ(std::getenv("TALLYDEN_TEST_USER_SET"), "mine");
  EXPECT_STREQ(std::getenv("TALLYDEN_TEST_OURS"), "1");
  EXPECT_STREQ(std::getenv("TALLYDEN_TEST_EMPTY"), "");

  OtherProgramsEnvironment others;
  const std::vector<std::string>& env = others.entries();
  EXPECT_TRUE(has(env, "TALLYDEN_TEST_USER_SET=mine"));
  EXPECT_TRUE(has(env, "PATH=" + std::string(std::getenv("PATH"))));
  // The prefix includes the '=', so only these exact names are refused, whatever their value.
  for (const std::string& entry : env) {
    EXPECT_FALSE(entry.starts_with("TALLYDEN_TEST_OURS=")) << entry;
    EXPECT_FALSE(entry.starts_with("TALLYDEN_TEST_EMPTY=")) << entry;
  }

  char** envp = others.envp();
  // Walks both lists in step: the pointers must follow the order of entries() and end with null
  // right after the last one.
  for (const std::string& entry : env) EXPECT_STREQ(*envp++, entry.c_str());
  EXPECT_EQ(*envp, nullptr);
}

}  // namespace
}  // namespace tallyden::runtime
