#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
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

  // Once the running copy ends, the next start is the first.
  first.reset();
  EXPECT_TRUE(later_start(mine, note));
}

}  // namespace
}  // namespace tallyden::platform
