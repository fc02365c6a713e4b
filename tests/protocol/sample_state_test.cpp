/*
 * Generates the sample afresh in each test, then compares it whole with the committed file and
 * checks a few values that hold whatever that file says.
 */
#include "sample_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tallyden {
namespace {

// A file that cannot be opened gives an empty string, which the caller rejects before parsing.
std::string committedSample() {
  std::ifstream in(TALLYDEN_SAMPLE_STATE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProtocolSample, ControllerStillProducesTheCommittedSample) {
  const std::string generated = generateSampleState();
  const std::string committed = committedSample();
  ASSERT_FALSE(committed.empty()) << "missing " << TALLYDEN_SAMPLE_STATE;
  // Ordered JSON makes the order of keys count; indentation does not.
  EXPECT_EQ(nlohmann::ordered_json::parse(generated), nlohmann::ordered_json::parse(committed))
      << "The view state changed. If that is intended, regenerate the sample with\n"
         "  build/debug/tests/protocol/protocol_sample > tests/protocol/sample-state.json\n"
         "and run the page's tests (npm test in ui/), which check it against protocol.ts.";
}

TEST(ProtocolSample, ShowsARunningTimerOnThePanel) {
  const auto sample = nlohmann::json::parse(generateSampleState());
  EXPECT_EQ(sample["screen"], "panel");
  const auto& entries = sample["panel"]["entries"];
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0]["isActive"], true);
  // Started 72 minutes before the loop's first instant, plus 15 seconds advanced: 4320 + 15 =
  // 4335.
  EXPECT_EQ(entries[0]["durationSeconds"], 72 * 60 + 15);
}

}  // namespace
}  // namespace tallyden
