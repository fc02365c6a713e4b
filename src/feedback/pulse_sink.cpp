#include "feedback/pulse_sink.h"

#include <pulse/simple.h>

#include "feedback/chime.h"
#include "runtime/shared_library.h"

namespace tallyden {
namespace {

// PulseAudio's client library (and the codecs it pulls in, about 1 MiB) is
// loaded when the first chime plays, not at start: most of the time the
// program sits in the tray and plays nothing. Without the library the
// program is silent, as it is without an audio output.
struct PulseApi {
  decltype(&pa_simple_new) simple_new = nullptr;
  decltype(&pa_simple_write) simple_write = nullptr;
  decltype(&pa_simple_drain) simple_drain = nullptr;
  decltype(&pa_simple_free) simple_free = nullptr;
};

const PulseApi* pulse_api() {
  static const LoadedLibrary<PulseApi> library =
      load_shared_library<PulseApi>("libpulse-simple.so.0", [](SymbolBinder& bind, PulseApi& f) {
        bind("pa_simple_new", f.simple_new);
        bind("pa_simple_write", f.simple_write);
        bind("pa_simple_drain", f.simple_drain);
        bind("pa_simple_free", f.simple_free);
      });
  return library.api ? &*library.api : nullptr;
}

class PulseSink final : public AudioSink {
 public:
  ~PulseSink() override { close(); }
  PulseSink() = default;
  PulseSink(const PulseSink&) = delete;
  PulseSink& operator=(const PulseSink&) = delete;

  bool open(int sample_rate) override {
    close();
    api_ = pulse_api();
    if (api_ == nullptr) return false;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(sample_rate);
    spec.channels = 1;
    // About 40 ms of buffer: enough to ride out scheduling, short enough that
    // a chime mixed into a playing one is heard almost at once.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(sample_rate / 25 * sizeof(float));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream_ = api_->simple_new(nullptr, "Tallyden", PA_STREAM_PLAYBACK, nullptr, "Timer chime",
                               &spec, nullptr, &attr, &error);
    return stream_ != nullptr;
  }

  bool write(const float* samples, std::size_t count) override {
    int error = 0;
    return stream_ != nullptr &&
           api_->simple_write(stream_, samples, count * sizeof(float), &error) >= 0;
  }

  void close() override {
    if (stream_ == nullptr) return;
    int error = 0;
    api_->simple_drain(stream_, &error);
    api_->simple_free(stream_);
    stream_ = nullptr;
  }

 private:
  const PulseApi* api_ = nullptr;
  pa_simple* stream_ = nullptr;
};

}  // namespace

bool pulse_library_loads() {
  return pulse_api() != nullptr;
}

std::unique_ptr<AudioSink> make_audio_sink() {
  return std::make_unique<PulseSink>();
}

}  // namespace tallyden
