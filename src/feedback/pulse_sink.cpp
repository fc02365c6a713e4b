#include <pulse/error.h>
#include <pulse/simple.h>

#include "feedback/chime.h"

namespace tallyden {
namespace {

class PulseSink final : public AudioSink {
 public:
  ~PulseSink() override { close(); }
  PulseSink() = default;
  PulseSink(const PulseSink&) = delete;
  PulseSink& operator=(const PulseSink&) = delete;

  bool open(int sample_rate) override {
    close();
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
    stream_ = pa_simple_new(nullptr, "Tallyden", PA_STREAM_PLAYBACK, nullptr, "Timer chime", &spec,
                            nullptr, &attr, &error);
    return stream_ != nullptr;
  }

  bool write(const float* samples, std::size_t count) override {
    int error = 0;
    return stream_ != nullptr &&
           pa_simple_write(stream_, samples, count * sizeof(float), &error) >= 0;
  }

  void close() override {
    if (stream_ == nullptr) return;
    int error = 0;
    pa_simple_drain(stream_, &error);
    pa_simple_free(stream_);
    stream_ = nullptr;
  }

 private:
  pa_simple* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioSink> make_pulse_sink() {
  return std::make_unique<PulseSink>();
}

}  // namespace tallyden
