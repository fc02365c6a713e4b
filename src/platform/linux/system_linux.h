// The shell, input idleness (XScreenSaver), the executable's path
// (/proc/self/exe) and the end of the program on Linux.
#pragma once

#include <string>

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

 private:
  int exit_code_ = 0;
  bool exit_requested_ = false;
};

}  // namespace tallyden::platform
