#include "feedback/chime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace tallyden {
namespace {

constexpr double kFloor = 0.0001;  // an exponential ramp can neither start nor end at 0
constexpr double kAttack = 0.02;
// A chime's samples are written in slices of this many, so a new chime can be
// mixed in between them.
constexpr std::size_t kSlice = 480;
// The output stream is closed after this long without a chime.
constexpr auto kIdleClose = std::chrono::seconds(5);

// Value of an exponential ramp from v0 at t0 to v1 at t1, at time t.
double exp_ramp(double v0, double v1, double t0, double t1, double t) {
  return v0 * std::pow(v1 / v0, (t - t0) / (t1 - t0));
}

std::vector<float> render(Chime chime, int sample_rate) {
  const auto& tones = chime_tones(chime);
  double end = 0;
  for (const auto& tone : tones) end = std::max(end, tone.offset_s + tone.length_s);
  std::vector<float> out(static_cast<std::size_t>(std::ceil(end * sample_rate)), 0.0F);
  for (const auto& tone : tones) {
    const auto first = static_cast<std::size_t>(std::ceil(tone.offset_s * sample_rate));
    const auto last = std::min(
        out.size(),
        static_cast<std::size_t>(std::ceil((tone.offset_s + tone.length_s) * sample_rate)));
    for (std::size_t i = first; i < last; ++i) {
      const double t = static_cast<double>(i) / sample_rate - tone.offset_s;
      const double gain = t < kAttack ? exp_ramp(kFloor, tone.peak_gain, 0, kAttack, t)
                                      : exp_ramp(tone.peak_gain, kFloor, kAttack, tone.length_s, t);
      out[i] += static_cast<float>(gain * std::sin(2 * std::numbers::pi * tone.frequency_hz * t));
    }
  }
  return out;
}

}  // namespace

const std::vector<ChimeTone>& chime_tones(Chime chime) {
  // C5 then E5 rising for start; E5 then C5, a little softer, for stop.
  static const std::vector<ChimeTone> kStart{{523.25, 0.0, 0.18, 0.12}, {659.25, 0.10, 0.22, 0.12}};
  static const std::vector<ChimeTone> kStop{{659.25, 0.0, 0.18, 0.10}, {523.25, 0.10, 0.22, 0.10}};
  return chime == Chime::kStart ? kStart : kStop;
}

std::vector<float> render_chime(Chime chime, int sample_rate) {
  return render(chime, sample_rate);
}

MixingChimePlayer::MixingChimePlayer(std::unique_ptr<AudioSink> sink)
    : sink_(std::move(sink)), thread_([this] { run(); }) {
}

MixingChimePlayer::~MixingChimePlayer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MixingChimePlayer::play(Chime chime) {
  static const std::vector<float> kStartSamples = render(Chime::kStart, kSampleRate);
  static const std::vector<float> kStopSamples = render(Chime::kStop, kSampleRate);
  const auto& samples = chime == Chime::kStart ? kStartSamples : kStopSamples;
  {
    const std::lock_guard lock(mutex_);
    if (pending_.size() < samples.size()) pending_.resize(samples.size(), 0.0F);
    std::transform(samples.begin(), samples.end(), pending_.begin(), pending_.begin(),
                   std::plus<>());
  }
  wake_.notify_all();
}

void MixingChimePlayer::run() {
  bool open = false;
  std::vector<float> slice;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!wake_.wait_for(lock, kIdleClose, [this] { return stopping_ || !pending_.empty(); })) {
      if (open) sink_->close();
      open = false;
      continue;
    }
    if (stopping_) break;
    if (!open) {
      lock.unlock();
      open = sink_->open(kSampleRate);
      lock.lock();
      // Without an output the chime is dropped: silence, and no message.
      if (!open) {
        pending_.clear();
        continue;
      }
    }
    const std::size_t count = std::min(kSlice, pending_.size());
    slice.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    lock.unlock();
    if (!sink_->write(slice.data(), slice.size())) {
      sink_->close();
      open = false;
    }
    lock.lock();
    if (!open) pending_.clear();
  }
  lock.unlock();
  if (open) sink_->close();
}

}  // namespace tallyden
