// The chimes' output on Windows: the waveOut interface through the wave
// mapper, which reaches the default audio endpoint. Float samples go out as
// they are where the mapper takes them, and as 16-bit PCM otherwise.
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>
// The float format tag.
#include <mmreg.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "feedback/chime.h"
#include "feedback/waveout_sink.h"

namespace tallyden {
namespace {

// Four blocks of 10 ms in flight: short enough that a chime mixed into a
// playing one is heard almost at once, long enough to ride out scheduling.
constexpr std::size_t kBlocks = 4;
constexpr DWORD kBlockWait = 1000;

class WaveOutSink final : public AudioSink {
 public:
  WaveOutSink() = default;
  ~WaveOutSink() override { close(); }
  WaveOutSink(const WaveOutSink&) = delete;
  WaveOutSink& operator=(const WaveOutSink&) = delete;

  bool open(int sample_rate) override {
    close();
    if (waveOutGetNumDevs() == 0) return false;
    done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (done_ == nullptr) return false;
    for (const bool as_float : {true, false}) {
      WAVEFORMATEX format{};
      format.wFormatTag = as_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
      format.nChannels = 1;
      format.nSamplesPerSec = static_cast<DWORD>(sample_rate);
      format.wBitsPerSample = as_float ? 32 : 16;
      format.nBlockAlign = static_cast<WORD>(format.wBitsPerSample / 8);
      format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
      if (waveOutOpen(&device_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(done_), 0,
                      CALLBACK_EVENT) == MMSYSERR_NOERROR) {
        as_float_ = as_float;
        return true;
      }
      device_ = nullptr;
    }
    CloseHandle(done_);
    done_ = nullptr;
    return false;
  }

  bool write(const float* samples, std::size_t count) override {
    if (device_ == nullptr) return false;
    Block* block = free_block();
    if (block == nullptr) return false;
    if (as_float_) {
      block->bytes.resize(count * sizeof(float));
      std::memcpy(block->bytes.data(), samples, block->bytes.size());
    } else {
      block->bytes.resize(count * sizeof(std::int16_t));
      for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t sample = to_pcm16(samples[i]);
        std::memcpy(block->bytes.data() + i * sizeof(sample), &sample, sizeof(sample));
      }
    }
    block->header = WAVEHDR{};
    block->header.lpData = reinterpret_cast<LPSTR>(block->bytes.data());
    block->header.dwBufferLength = static_cast<DWORD>(block->bytes.size());
    if (waveOutPrepareHeader(device_, &block->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      return false;
    }
    block->prepared = true;
    return waveOutWrite(device_, &block->header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
  }

  void close() override {
    if (device_ != nullptr) {
      // Let what is queued finish, then give the blocks back.
      while (any_playing()) {
        if (WaitForSingleObject(done_, kBlockWait) == WAIT_TIMEOUT) {
          waveOutReset(device_);
          break;
        }
      }
      for (Block& block : blocks_) release(block);
      waveOutClose(device_);
      device_ = nullptr;
    }
    if (done_ != nullptr) {
      CloseHandle(done_);
      done_ = nullptr;
    }
  }

 private:
  struct Block {
    WAVEHDR header{};
    std::vector<std::uint8_t> bytes;
    bool prepared = false;
  };

  [[nodiscard]] bool any_playing() const {
    for (const Block& block : blocks_) {
      if (block.prepared && (block.header.dwFlags & WHDR_DONE) == 0) return true;
    }
    return false;
  }

  void release(Block& block) {
    if (!block.prepared) return;
    waveOutUnprepareHeader(device_, &block.header, sizeof(WAVEHDR));
    block.prepared = false;
  }

  // A block the device is done with; waits for one while all are queued.
  Block* free_block() {
    for (;;) {
      for (Block& block : blocks_) {
        if (!block.prepared) return &block;
        if ((block.header.dwFlags & WHDR_DONE) != 0) {
          release(block);
          return &block;
        }
      }
      if (WaitForSingleObject(done_, kBlockWait) != WAIT_OBJECT_0) return nullptr;
    }
  }

  HWAVEOUT device_ = nullptr;
  HANDLE done_ = nullptr;
  bool as_float_ = true;
  std::array<Block, kBlocks> blocks_{};
};

}  // namespace

std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const float clamped = sample > 1.0F ? 1.0F : (sample < -1.0F ? -1.0F : sample);
  return static_cast<std::int16_t>(std::lround(clamped * 32767.0F));
}

std::unique_ptr<AudioSink> make_audio_sink() {
  return std::make_unique<WaveOutSink>();
}

}  // namespace tallyden
