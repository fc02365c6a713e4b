#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/single_instance.h"
#include "runtime/testing/test_environment.h"

namespace tallyden::platform {
namespace {

using testing::TempFolder;

void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) DispatchMessageW(&message);
}

// A later start, on a thread of its own while this one pumps the messages of
// the running copy's window, as two processes would.
std::unique_ptr<SingleInstance> later_start(const std::filesystem::path& profile,
                                            std::string& note) {
  std::unique_ptr<SingleInstance> claim;
  std::atomic<bool> done = false;
  std::thread start([&] {
    claim = SingleInstance::claim(profile, note);
    done = true;
  });
  while (!done) pump();
  start.join();
  pump();
  return claim;
}

TEST(SingleInstanceTest, ALaterStartOfTheSameProfileHandsOverToTheRunningCopy) {
  const TempFolder profiles;
  const auto mine = profiles.path() / "mine";
  const auto other = profiles.path() / "other";

  std::string note;
  auto first = SingleInstance::claim(mine, note);
  ASSERT_TRUE(first);
  EXPECT_EQ(note, "");

  // Asked before the panel exists: shown once it does.
  std::string later_note;
  EXPECT_FALSE(later_start(mine, later_note));
  EXPECT_EQ(later_note, "another copy is running; it shows its panel");
  int shown = 0;
  first->on_show_requested([&] { ++shown; });
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(later_start(mine, later_note));
  EXPECT_EQ(shown, 2);

  // Another profile is another program's business (a thread of its own: a
  // mutex is re-entrant for the thread that owns it).
  std::string other_note;
  EXPECT_TRUE(later_start(other, other_note));

  // A copy that is ending (an update restarting the program) still has its
  // window but no longer reads its messages: the later start waits for it to
  // go and becomes the first, rather than handing over to nobody.
  std::unique_ptr<SingleInstance> next;
  std::thread start([&] { next = SingleInstance::claim(mine, later_note); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  first.reset();
  start.join();
  EXPECT_TRUE(next) << later_note;
  next.reset();

  // Once the running copy ends, the next start is the first.
  EXPECT_TRUE(later_start(mine, note));
}

}  // namespace
}  // namespace tallyden::platform
