// The PulseAudio output behind make_audio_sink() on Linux.
#pragma once

namespace tallyden {

// Whether PulseAudio's client library loads (it is loaded on the first chime,
// not at start); without it the chimes are silent.
bool pulse_library_loads();

}  // namespace tallyden
