// The start and stop chimes: two soft sine tones each, rising for start and
// falling for stop, synthesised here (no sound files) and played off the UI
// thread. Callers check the user's sound preference and play a chime only
// after the service call that started or stopped the timer has returned.
//
//   PulseChimePlayer chimes;   // silent when there is no audio output
//   chimes.playStartChime();
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tallyden {

enum class Chime { kStart, kStop };

// One sine tone of a chime: frequency, start offset, length and peak gain.
struct ChimeTone {
  double frequency_hz;
  double offset_s;
  double length_s;
  double peak_gain;
};

// The two tones of `chime`, in the order they start.
[[nodiscard]] const std::vector<ChimeTone>& chime_tones(Chime chime);

// Renders `chime` as mono float samples at `sample_rate`: each tone rises
// exponentially from 0.0001 to its peak in 0.02 s and falls exponentially back
// to 0.0001 at its end; overlapping tones are summed. The buffer spans the
// whole chime (0.32 s).
[[nodiscard]] std::vector<float> render_chime(Chime chime, int sample_rate);

class ChimePlayer {
 public:
  virtual ~ChimePlayer() = default;
  virtual void playStartChime() = 0;
  virtual void playStopChime() = 0;
};

// Where the mixed samples go: an audio output stream, opened on demand.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Opens a mono float stream; false when there is no audio output.
  virtual bool open(int sample_rate) = 0;
  // Blocks until the samples are queued for playing; false on a broken stream.
  virtual bool write(const float* samples, std::size_t count) = 0;
  virtual void close() = 0;
};

// The system's audio output, with a short buffer so that a chime sounds at
// once: PulseAudio on Linux (PipeWire serves the same protocol;
// pulse_sink.cpp), waveOut on Windows (waveout_sink.cpp).
std::unique_ptr<AudioSink> make_audio_sink();

// Plays chimes on a thread of its own. A chime asked for while another still
// sounds is mixed into it, so quick successions overlap instead of queueing.
// Without an audio output the chimes are silent and nothing is reported.
class MixingChimePlayer final : public ChimePlayer {
 public:
  static constexpr int kSampleRate = 48'000;

  explicit MixingChimePlayer(std::unique_ptr<AudioSink> sink = make_audio_sink());
  ~MixingChimePlayer() override;
  MixingChimePlayer(const MixingChimePlayer&) = delete;
  MixingChimePlayer& operator=(const MixingChimePlayer&) = delete;

  void playStartChime() override { play(Chime::kStart); }
  void playStopChime() override { play(Chime::kStop); }
  void play(Chime chime);

 private:
  void run();

  std::unique_ptr<AudioSink> sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<float> pending_;  // mixed samples not yet written; guarded by mutex_
  bool stopping_ = false;      // guarded by mutex_
  std::thread thread_;
};

}  // namespace tallyden
