// The shell, input idleness (XScreenSaver), the executable's path
// (/proc/self/exe) and the end of the program on Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "build_config.h"
#include "platform/platform.h"

namespace tallyden::platform {

class LinuxSystem final : public System {
 public:
  bool open_url(const std::string& url) override;
  [[nodiscard]] std::optional<InputTicks> input_ticks() const override;
  [[nodiscard]] std::optional<std::string> executable_path() const override;
  void request_exit(int code) override;
  bool restart() override;

  [[nodiscard]] int exit_code() const { return exit_code_; }
  [[nodiscard]] bool exit_requested() const { return exit_requested_; }

#if TALLYDEN_TEST_HOOKS
  // Test builds only: answer this many seconds without input instead of the
  // X server's figure (none: the real figure again), so that a GUI test can
  // be away for minutes without waiting for them.
  void override_idle_seconds(std::optional<std::uint32_t> seconds) { idle_override_ = seconds; }
#endif

 private:
  int exit_code_ = 0;
  bool exit_requested_ = false;
#if TALLYDEN_TEST_HOOKS
  std::optional<std::uint32_t> idle_override_;
#endif
};

}  // namespace tallyden::platform
