#include "feedback/waveout_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "feedback/chime.h"

namespace tallyden {
namespace {

TEST(WaveOutSink, FloatSamplesBecomeClampedPcm) {
  struct Case {
    float sample;
    std::int16_t pcm;
  };
  const Case cases[] = {
      {0.0F, 0},
      {1.0F, 32767},
      {-1.0F, -32767},
      {0.5F, 16384},
      {1.5F, 32767},
      {-7.0F, -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(to_pcm16(c.sample), c.pcm) << c.sample;
}

// With or without an output device (a test machine often has none), the
// sink answers plainly: a chime is written whole, or open says there is no
// output and writing is refused.
TEST(WaveOutSink, PlaysAChimeOrSaysThereIsNoOutput) {
  auto sink = make_audio_sink();
  const std::vector<float> chime = render_chime(Chime::kStart, 48'000);
  if (!sink->open(48'000)) {
    EXPECT_FALSE(sink->write(chime.data(), chime.size()));
    return;
  }
  for (std::size_t at = 0; at < chime.size(); at += 480) {
    ASSERT_TRUE(sink->write(chime.data() + at, std::min<std::size_t>(480, chime.size() - at)));
  }
  sink->close();
  sink->close();  // twice is harmless
}

}  // namespace
}  // namespace tallyden
