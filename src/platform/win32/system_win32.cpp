#include "platform/win32/system_win32.h"

#include <shellapi.h>

#include <vector>

#include "runtime/log.h"
#include "runtime/utf16.h"

namespace tallyden::platform {

bool Win32System::open_url(const std::string& url) {
  // The whole text, unchanged, as the file to open with its handler's
  // default verb: no command line is built, so nothing in it is parsed.
  const std::wstring wide = wide_from_utf8(url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    log::warn("open_url: the shell could not open the address (code " + std::to_string(result) +
              ")");
    return false;
  }
  return true;
}

std::optional<System::InputTicks> Win32System::input_ticks() const {
#if TALLYDEN_TEST_HOOKS
  if (idle_override_) {
    const DWORD now = GetTickCount();
    return InputTicks{.now = now, .last_input = now - *idle_override_ * 1000U};
  }
#endif
  LASTINPUTINFO info{};
  info.cbSize = sizeof(info);
  if (GetLastInputInfo(&info) == FALSE) return std::nullopt;
  return InputTicks{.now = GetTickCount(), .last_input = info.dwTime};
}

std::wstring module_path_utf16() {
  // Paths may be longer than MAX_PATH; the answer is cut (and says so)
  // when the buffer is too small, so grow it until the path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  constexpr std::size_t kLongest = 32768;
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= kLongest) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> Win32System::executable_path() const {
  const std::wstring path = module_path_utf16();
  if (path.empty()) return std::nullopt;
  return utf8_from_wide(path);
}

void Win32System::request_exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  PostQuitMessage(code);
}

bool shell_open(const std::wstring& program, const std::wstring& arguments) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Wait for the shell to hand the program over before this process ends.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = arguments.empty() ? nullptr : arguments.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info) == FALSE) {
    log::warn("shell: cannot start " + utf8_from_wide(program) + " (error " +
              std::to_string(GetLastError()) + ")");
    return false;
  }
  return true;
}

bool Win32System::restart() {
  const std::wstring path = module_path_utf16();
  if (path.empty() || !shell_open(path, L"")) return false;
  request_exit(0);
  return true;
}

}  // namespace tallyden::platform
