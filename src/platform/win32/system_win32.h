// The shell (ShellExecuteW), input idleness (GetLastInputInfo), the
// executable's path (GetModuleFileNameW) and the end of the program on
// Windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "build_config.h"
#include "platform/platform.h"

namespace tallyden::platform {

class Win32System final : public System {
 public:
  bool open_url(const std::string& url) override;
  [[nodiscard]] std::optional<InputTicks> input_ticks() const override;
  [[nodiscard]] std::optional<std::string> executable_path() const override;
  // Posts WM_QUIT with `code`: the thread's message loop, whichever runs it,
  // ends, and run() answers `code`.
  void request_exit(int code) override;
  bool restart() override;

  [[nodiscard]] int exit_code() const { return exit_code_; }
  [[nodiscard]] bool exit_requested() const { return exit_requested_; }

#if TALLYDEN_TEST_HOOKS
  // Test builds only: answer this many seconds without input instead of the
  // system's figure (none: the real figure again).
  void override_idle_seconds(std::optional<std::uint32_t> seconds) { idle_override_ = seconds; }
#endif

 private:
  int exit_code_ = 0;
  bool exit_requested_ = false;
#if TALLYDEN_TEST_HOOKS
  std::optional<std::uint32_t> idle_override_;
#endif
};

// The running executable's path in UTF-16, however long: empty on failure.
[[nodiscard]] std::wstring module_path_utf16();

// Starts `program` with `arguments` (one command line, already quoted) through
// the shell's "open" verb, which asks for elevation when the program needs it.
// False when the shell could not start it.
bool shell_open(const std::wstring& program, const std::wstring& arguments);

}  // namespace tallyden::platform
