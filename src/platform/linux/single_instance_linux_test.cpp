#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/single_instance.h"
#include "runtime/testing/test_environment.h"

namespace tallyden::platform {
namespace {

using testing::ScopedEnvironment;
using testing::TempFolder;

// A later start, on a thread of its own while this one runs the main context
// that serves the running copy, as two processes would.
std::unique_ptr<SingleInstance> later_start(const std::filesystem::path& profile,
                                            std::string& note) {
  std::unique_ptr<SingleInstance> claim;
  std::atomic<bool> done = false;
  std::thread start([&] {
    claim = SingleInstance::claim(profile, note);
    done = true;
  });
  while (!done) g_main_context_iteration(nullptr, FALSE);
  start.join();
  while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
  }
  return claim;
}

TEST(SingleInstanceTest, ALaterStartOfTheSameProfileHandsOverToTheRunningCopy) {
  struct Case {
    const char* name;
    bool private_runtime_folder;  // else the lock and socket sit in the profile
  };
  for (const Case& c : {Case{"runtime folder", true}, Case{"profile folder", false}}) {
    const TempFolder runtime;
    ::chmod(runtime.path().c_str(), c.private_runtime_folder ? 0700 : 0755);
    const ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.path().string());
    const TempFolder profiles;
    const auto mine = profiles.path() / "mine";
    const auto other = profiles.path() / "other";

    std::string note;
    auto first = SingleInstance::claim(mine, note);
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(note, "") << c.name;

    // Asked before the panel exists: shown once it does.
    std::string later_note;
    EXPECT_FALSE(later_start(mine, later_note)) << c.name;
    EXPECT_EQ(later_note, "another copy is running; it shows its panel") << c.name;
    int shown = 0;
    first->on_show_requested([&] { ++shown; });
    EXPECT_EQ(shown, 1) << c.name;
    EXPECT_FALSE(later_start(mine, later_note)) << c.name;
    EXPECT_EQ(shown, 2) << c.name;

    // Another profile is another program's business.
    std::string other_note;
    EXPECT_TRUE(SingleInstance::claim(other, other_note)) << c.name;

    // A copy that is ending (an update restarting the program) holds the
    // lock but no longer answers: the later start waits for it to go and
    // becomes the first, rather than handing over to nobody.
    std::unique_ptr<SingleInstance> next;
    std::thread start([&] { next = SingleInstance::claim(mine, later_note); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    first.reset();
    start.join();
    EXPECT_TRUE(next) << c.name << ": " << later_note;
    next.reset();

    // Once the running copy ends (or crashed), the next start is the first.
    EXPECT_TRUE(SingleInstance::claim(mine, note)) << c.name;
    EXPECT_EQ(std::filesystem::exists(mine / (single_instance_key(mine) + ".lock")),
              !c.private_runtime_folder)
        << c.name;
  }
}

}  // namespace
}  // namespace tallyden::platform
