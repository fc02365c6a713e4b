#include "platform/linux/engine_heap_linux.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

namespace tallyden::platform {
namespace {

// The installed engine still exports both calls: a newer one that renamed
// them would leave its scavenger thread running without a word.
TEST(EngineHeap, TheInstalledEngineHasBothCalls) {
  // Keeps the engine's library linked into this test.
  ASSERT_GT(webkit_get_major_version(), 0U);
  EXPECT_TRUE(stop_engine_heap_scavenger());
  EXPECT_TRUE(release_engine_heap());
  // Stopping twice is harmless: the platform may be made more than once.
  EXPECT_TRUE(stop_engine_heap_scavenger());
}

// The start's way, its thread still at work when another stop comes: both
// end, and neither blocks the other for good.
TEST(EngineHeap, AStopAsideAndADirectOneTogether) {
  ASSERT_GT(webkit_get_major_version(), 0U);
  stop_engine_heap_scavenger_aside();
  EXPECT_TRUE(stop_engine_heap_scavenger());
}

}  // namespace
}  // namespace tallyden::platform
