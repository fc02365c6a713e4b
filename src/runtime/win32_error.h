// The text of a Win32 error code, for log lines and error messages.
#pragma once

#include <string>

namespace tallyden {

// "Access is denied. (5)"; the number alone when the system has no text.
[[nodiscard]] std::string win32_error_text(unsigned long code);

}  // namespace tallyden
