#include "feedback/chime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace tallyden {
namespace {

constexpr int kRate = 48'000;

// Power of `frequency` in samples [from, from + count), by the Goertzel filter.
double goertzel(const std::vector<float>& x, std::size_t from, std::size_t count,
                double frequency) {
  const double w = 2 * std::numbers::pi * frequency / kRate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  for (std::size_t i = from; i < from + count && i < x.size(); ++i) {
    const double s0 = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

std::size_t at(double seconds) {
  return static_cast<std::size_t>(seconds * kRate);
}

float peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float best = 0;
  for (std::size_t i = from; i < to && i < x.size(); ++i) best = std::max(best, std::abs(x[i]));
  return best;
}

TEST(Chime, TonesAreTheTwoNotesInRisingOrFallingOrder) {
  const double c5 = 523.25;
  const double e5 = 659.25;
  const struct {
    Chime chime;
    double first;
    double second;
    float peak_gain;
  } cases[] = {{Chime::kStart, c5, e5, 0.12F}, {Chime::kStop, e5, c5, 0.10F}};
  for (const auto& c : cases) {
    const auto x = render_chime(c.chime, kRate);
    EXPECT_EQ(x.size(), at(0.32));
    const std::size_t window = at(0.05);
    // 0.02–0.07 s: only the first tone sounds.
    EXPECT_GT(goertzel(x, at(0.02), window, c.first),
              100 * goertzel(x, at(0.02), window, c.second));
    // 0.25–0.30 s: only the second tone is left.
    EXPECT_GT(goertzel(x, at(0.25), window, c.second),
              100 * goertzel(x, at(0.25), window, c.first));
    // Onset: the second tone is absent until 0.10 s, then strong.
    EXPECT_GT(goertzel(x, at(0.12), window, c.second),
              100 * goertzel(x, at(0.045), window, c.second));
    // Length: the first tone has ended by 0.18 s.
    EXPECT_GT(goertzel(x, at(0.03), window, c.first), 100 * goertzel(x, at(0.19), window, c.first));
    // Each tone peaks near its gain just after its 20 ms attack.
    EXPECT_NEAR(peak(x, at(0.015), at(0.025)), c.peak_gain, 0.01);
    EXPECT_LE(peak(x, 0, x.size()), 2 * c.peak_gain);  // overlap sums, never clips
  }
}

TEST(Chime, EnvelopeStartsAndEndsAtTheFloorNotAtZero) {
  const auto x = render_chime(Chime::kStart, kRate);
  // The first tone starts at 0.0001 and ramps up: silent-ish, then loud.
  EXPECT_LT(peak(x, 0, at(0.002)), 0.001F);
  EXPECT_GT(peak(x, at(0.018), at(0.022)), 0.1F);
  // The first tone is over at 0.18 s; the second starts at 0.10 s, from the floor.
  EXPECT_LT(peak(x, at(0.100), at(0.101)), peak(x, at(0.09), at(0.0905)) + 0.001F);
  // Both tones have faded to the floor at the end of the chime.
  EXPECT_LT(peak(x, at(0.315), x.size()), 0.001F);
}

// Records what would be played. open() waits for the test, so a test can ask
// for several chimes before the first sample is written.
class RecordingSink final : public AudioSink {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool release = false;
    bool available = true;
    int opens = 0;
    std::vector<float> written;
  };
  explicit RecordingSink(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool open(int /*sample_rate*/) override {
    std::unique_lock lock(state_->mutex);
    ++state_->opens;
    state_->opened = true;
    state_->changed.notify_all();
    state_->changed.wait(lock, [this] { return state_->release; });
    return state_->available;
  }
  bool write(const float* samples, std::size_t count) override {
    const std::lock_guard lock(state_->mutex);
    state_->written.insert(state_->written.end(), samples, samples + count);
    state_->changed.notify_all();
    return true;
  }
  void close() override {}

 private:
  std::shared_ptr<State> state_;
};

TEST(MixingChimePlayer, ChimesAskedForTogetherOverlapInsteadOfQueueing) {
  auto state = std::make_shared<RecordingSink::State>();
  MixingChimePlayer player(std::make_unique<RecordingSink>(state));
  player.playStartChime();
  std::unique_lock lock(state->mutex);
  ASSERT_TRUE(
      state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->opened; }));
  lock.unlock();
  player.playStopChime();
  lock.lock();
  state->release = true;
  state->changed.notify_all();
  const auto start = render_chime(Chime::kStart, MixingChimePlayer::kSampleRate);
  const auto stop = render_chime(Chime::kStop, MixingChimePlayer::kSampleRate);
  ASSERT_TRUE(state->changed.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return state->written.size() >= start.size(); }));
  ASSERT_EQ(state->written.size(), start.size());
  for (std::size_t i = 0; i < start.size(); i += 997) {
    EXPECT_FLOAT_EQ(state->written[i], start[i] + stop[i]) << i;
  }
}

TEST(MixingChimePlayer, WithoutAnOutputChimesAreSilentlyDropped) {
  auto state = std::make_shared<RecordingSink::State>();
  state->available = false;
  state->release = true;
  {
    MixingChimePlayer player(std::make_unique<RecordingSink>(state));
    player.playStartChime();
    std::unique_lock lock(state->mutex);
    ASSERT_TRUE(
        state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->opens == 1; }));
  }  // the player stops cleanly with nothing written
  EXPECT_TRUE(state->written.empty());
}

}  // namespace
}  // namespace tallyden
