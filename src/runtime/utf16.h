// UTF-8 <-> UTF-16 for the Windows interfaces, in plain C++ so the rules are
// tested on every platform. Ill-formed input never fails: each bad sequence
// (a stray or truncated UTF-8 byte, an unpaired surrogate) becomes U+FFFD.
//
//   std::wstring wide = utf16_from_utf8(u8"Zoë");
//   std::string narrow = utf8_from_utf16(wide);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tallyden {

[[nodiscard]] std::u16string utf16_from_utf8(std::string_view text);
[[nodiscard]] std::string utf8_from_utf16(std::u16string_view text);

// The same over wchar_t, which is UTF-16 on Windows.
[[nodiscard]] std::wstring wide_from_utf8(std::string_view text);
[[nodiscard]] std::string utf8_from_wide(std::wstring_view text);

// The longest prefix of `text` of at most `units` UTF-16 units that does not
// end inside a surrogate pair.
[[nodiscard]] std::u16string_view cut_utf16(std::u16string_view text, std::size_t units);

// A path as UTF-8 text, for messages: a path's own string() would go through
// the Windows ANSI code page and lose or refuse other characters.
[[nodiscard]] std::string path_utf8(const std::filesystem::path& path);
// A path from UTF-8 text.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace tallyden
