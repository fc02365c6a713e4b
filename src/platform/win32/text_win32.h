// Text at the Win32 boundary: the program speaks UTF-8, Windows speaks
// UTF-16. Both conversions replace what is not valid Unicode (a broken UTF-8
// sequence, a lone surrogate) by U+FFFD instead of failing, so a path or a
// registry value that Windows hands back always becomes readable text.
//
//   std::wstring wide = to_utf16("Zoë");            // for a W function
//   std::string path = to_utf8(buffer);            // what it answered
//   std::wstring tip = cut_utf16(wide, 127);        // fits NOTIFYICONDATAW::szTip
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyden::platform {

[[nodiscard]] std::wstring to_utf16(std::string_view utf8);
[[nodiscard]] std::string to_utf8(std::wstring_view utf16);

// At most `max_units` UTF-16 units of `text`, cut before a character that
// would not fit whole: never half a surrogate pair.
[[nodiscard]] std::wstring cut_utf16(std::wstring_view text, std::size_t max_units);

}  // namespace tallyden::platform
