/*
 * Looks up the system's message for an error code, converts it to UTF-8 and appends the number.
 */
#include "runtime/win32_error.h"

#include <windows.h>

#include "runtime/utf16.h"

namespace tallyden {

std::string win32_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer),  // NOLINT: the allocating form's contract
      0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = utf8_from_wide(std::wstring_view(buffer, length));
    // System messages usually end in a line break, which would separate the number from the text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  // The system allocated this buffer, and the text has been copied out by now.
  if (buffer != nullptr) LocalFree(buffer);
  const std::string number = "(" + std::to_string(code) + ")";
  return text.empty() ? number : text + " " + number;
}

}  // namespace tallyden
