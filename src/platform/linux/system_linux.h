// The shell, input idleness (XScreenSaver on X11; on Wayland the
// compositor's: ext-idle-notify-v1 or Mutter's idle monitor), the
// executable's path (/proc/self/exe) and the end of the program on Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "build_config.h"
#include "platform/platform.h"

namespace tallyden::platform {

class LinuxSystem final : public System {
 public:
  bool open_url(const std::string& url) override;
  LinuxSystem();
  ~LinuxSystem() override;
  LinuxSystem(const LinuxSystem&) = delete;
  LinuxSystem& operator=(const LinuxSystem&) = delete;

  [[nodiscard]] std::optional<InputTicks> input_ticks() const override;
  [[nodiscard]] bool idle_time_available() const override;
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
  struct WaylandIdle;
  // The compositor's idle source, started on first use (Wayland only).
  WaylandIdle* wayland_idle() const;

  mutable std::unique_ptr<WaylandIdle> wayland_idle_;
  int exit_code_ = 0;
  bool exit_requested_ = false;
#if TALLYDEN_TEST_HOOKS
  std::optional<std::uint32_t> idle_override_;
#endif
};

}  // namespace tallyden::platform
