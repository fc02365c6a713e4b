// The start and stop chimes: two soft sine tones each, rising for start and
// falling for stop, synthesised here (no sound files) and played off the UI
// thread. Callers check the user's sound preference and play a chime only
// after the service call that started or stopped the timer has returned.
//
//   PulseChimePlayer chimes;   // silent when there is no audio output
//   chimes.playStartChime();
#pragma once

#include <cstdint>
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

}  // namespace tallyden
