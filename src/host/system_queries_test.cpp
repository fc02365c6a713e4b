/*
 * Runs the three system queries against a FakeSystem: a test sets what the system answers, or
 * reads back which addresses reached it. The two tables build a new fake for each row, so nothing
 * recorded carries over. The tick arithmetic is also tested directly, without a system.
 */
#include "host/system_queries.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace tallyden::host {
namespace {

TEST(OpenUrl, AcceptsOnlyExactHttpAndHttpsPrefixesAndPassesTheTextUnchanged) {
  struct Case {
    std::string url;
    bool opened;
  };
  // The last row gives its length, 11, because a plain literal would end at the embedded null; the
  // whole text, null included, must reach the system.
  const std::vector<Case> cases = {
      {"https://app.tallyden.com/a b?q=<x>", true},
      {"http://", true},
      {"https:/", false},
      {"HTTPS://app.tallyden.com", false},
      {"Http://x", false},
      {"", false},
      {"mailto:a@b.c", false},
      {"file:///etc/passwd", false},
      {" https://x", false},
      {std::string("https://x\0y", 11), true},
  };
  for (const Case& c : cases) {
    platform::FakeSystem system;
    open_url(system, c.url);
    if (c.opened) {
      EXPECT_EQ(system.opened_, std::vector<std::string>{c.url}) << c.url;
    } else {
      EXPECT_TRUE(system.opened_.empty()) << c.url;
    }
  }
}

TEST(IdleTime, WholeSecondsInWrappingArithmetic) {
  using Ticks = platform::System::InputTicks;
  // 2999 ms elapsed is still 2 seconds, since the division drops the remainder.
  EXPECT_EQ(idle_seconds(Ticks{.now = 12999, .last_input = 10000}), 2U);
  EXPECT_EQ(idle_seconds(Ticks{.now = 13000, .last_input = 10000}), 3U);
  // last_input is 296 ticks before the wrap and now is 704 after it, so 1000 ms have passed.
  EXPECT_EQ(idle_seconds(Ticks{.now = 704, .last_input = 0xFFFFFFFFU - 295}), 1U);
  EXPECT_EQ(idle_seconds(Ticks{.now = 0xFFFFFFFFU, .last_input = 0}), 4294967U);
  platform::FakeSystem system;
  EXPECT_EQ(get_idle_time(system), 0U);  // the system cannot tell
  system.ticks_ = Ticks{.now = 65000, .last_input = 5000};
  EXPECT_EQ(get_idle_time(system), 60U);
}

TEST(Translocated, CaseSensitiveForwardSlashSearchOfTheExecutablePath) {
  struct Case {
    // Empty stands for a system that cannot tell its own path, which must count as not
    // translocated.
    std::optional<std::string> path;
    bool expected;
  };
  const std::vector<Case> cases = {
      {R"(C:\Program Files\Tallyden\tallyden.exe)", false},
      {"/private/var/folders/x/AppTranslocation/ABC/d/Tallyden.app/tallyden", true},
      {"/private/var/folders/x/apptranslocation/ABC/tallyden", false},
      {R"(C:\AppTranslocation\tallyden.exe)", false},
      {"/x/\xff\xfe/AppTranslocation/\xc3/t", true},  // invalid UTF-8 around it
      {"/usr/bin/tallyden", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    platform::FakeSystem system;
    system.exe_ = c.path;
    EXPECT_EQ(is_translocated(system), c.expected) << c.path.value_or("(none)");
  }
}

}  // namespace
}  // namespace tallyden::host
