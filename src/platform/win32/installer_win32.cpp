/*
 * Asks Windows for the system folder, with a second try in a larger buffer, and passes an
 * installer's program and joined arguments to the shell.
 */
#include "platform/win32/installer_win32.h"

#include <windows.h>

#include "platform/win32/system_win32.h"
#include "runtime/utf16.h"

namespace tallyden::platform {

std::string system_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n >= buffer.size()) {
    // The answer is the size needed, NUL included.
    buffer.resize(n);
    n = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  if (n == 0 || n >= buffer.size()) return {};
  // On success n leaves out the NUL, so this trims the buffer to the path.
  buffer.resize(n);
  return utf8_from_wide(buffer);
}

bool open_installer(const InstallerCommand& command) {
  return shell_open(wide_from_utf8(command.program),
                    wide_from_utf8(join_windows_command_line(command.arguments)));
}

}  // namespace tallyden::platform
