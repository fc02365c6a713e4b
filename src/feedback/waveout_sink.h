// The waveOut output behind make_audio_sink() on Windows.
#pragma once

#include <cstdint>

namespace tallyden {

// A float sample as 16-bit PCM, for an output that takes no float: clamped
// to [-1, 1], rounded to the nearest step; not-a-number is silence.
[[nodiscard]] std::int16_t to_pcm16(float sample);

}  // namespace tallyden
