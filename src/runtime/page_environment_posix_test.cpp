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
  for (const std::string& entry : env) {
    EXPECT_FALSE(entry.starts_with("TALLYDEN_TEST_OURS=")) << entry;
    EXPECT_FALSE(entry.starts_with("TALLYDEN_TEST_EMPTY=")) << entry;
  }

  char** envp = others.envp();
  for (const std::string& entry : env) EXPECT_STREQ(*envp++, entry.c_str());
  EXPECT_EQ(*envp, nullptr);
}

TEST(PageEnvironment, AStartAgainCountsWhatItSetAsTheWebViewsAlone) {
  ASSERT_EQ(unsetenv("TALLYDEN_TEST_LOAD_A"), 0);
  ASSERT_EQ(unsetenv("TALLYDEN_TEST_LOAD_B"), 0);
  ASSERT_EQ(setenv("TALLYDEN_TEST_LOAD_USER", "mine", 1), 0);
  const std::initializer_list<LoadTimeVariable> wanted = {{"TALLYDEN_TEST_LOAD_A", "1"},
                                                          {"TALLYDEN_TEST_LOAD_USER", "ours"},
                                                          {"TALLYDEN_TEST_LOAD_B", ""}};

  // The first process: what is missing is set, and the note names it.
  ASSERT_TRUE(prepare_start_again(wanted));
  EXPECT_STREQ(std::getenv("TALLYDEN_TEST_LOAD_A"), "1");
  EXPECT_STREQ(std::getenv("TALLYDEN_TEST_LOAD_B"), "");
  EXPECT_STREQ(std::getenv("TALLYDEN_TEST_LOAD_USER"), "mine");
  EXPECT_STREQ(std::getenv("TALLYDEN_SET_FOR_WEB_VIEW"),
               "TALLYDEN_TEST_LOAD_A,TALLYDEN_TEST_LOAD_B");

  // The process started again finds everything there: no further start, and
  // the note is taken in and dropped.
  adopt_start_again_note();
  EXPECT_FALSE(prepare_start_again(wanted));
  EXPECT_EQ(std::getenv("TALLYDEN_SET_FOR_WEB_VIEW"), nullptr);

  OtherProgramsEnvironment others;
  const std::vector<std::string>& env = others.entries();
  EXPECT_TRUE(has(env, "TALLYDEN_TEST_LOAD_USER=mine"));
  for (const std::string& entry : env) {
    EXPECT_FALSE(entry.starts_with("TALLYDEN_TEST_LOAD_A=")) << entry;
    EXPECT_FALSE(entry.starts_with("TALLYDEN_TEST_LOAD_B=")) << entry;
    EXPECT_FALSE(entry.starts_with("TALLYDEN_SET_FOR_WEB_VIEW=")) << entry;
  }
}

TEST(PageEnvironment, ANoteNamesOnlyWhatTheEnvironmentHas) {
  // The note's list may hold empty names and names that are not set: only
  // what the environment has counts.
  ASSERT_EQ(unsetenv("TALLYDEN_TEST_NOTE_GONE"), 0);
  ASSERT_EQ(setenv("TALLYDEN_TEST_NOTE_THERE", "x", 1), 0);
  ASSERT_EQ(
      setenv("TALLYDEN_SET_FOR_WEB_VIEW", ",TALLYDEN_TEST_NOTE_GONE,,TALLYDEN_TEST_NOTE_THERE", 1),
      0);
  adopt_start_again_note();
  EXPECT_EQ(std::getenv("TALLYDEN_SET_FOR_WEB_VIEW"), nullptr);
  EXPECT_EQ(std::getenv("TALLYDEN_TEST_NOTE_GONE"), nullptr);
  OtherProgramsEnvironment others;
  for (const std::string& entry : others.entries()) {
    EXPECT_FALSE(entry.starts_with("TALLYDEN_TEST_NOTE_THERE=")) << entry;
  }
}

}  // namespace
}  // namespace tallyden::runtime
