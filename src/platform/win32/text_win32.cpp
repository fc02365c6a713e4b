/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, and shortens UTF-16 text to a
 * unit limit. to_utf16 decodes with next_utf8 and encodes with append_utf16, while to_utf8 joins
 * surrogate pairs itself and encodes with append_utf8. Malformed input becomes U+FFFD during
 * decoding, so the append helpers, which check nothing, receive only valid code points.
 */
#include "platform/win32/text_win32.h"

#include <cstdint>

namespace tallyden::platform {
namespace {

static_assert(sizeof(wchar_t) == 2, "Win32 text is UTF-16");

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<wchar_t>(c);
    return;
  }
  // U+1F551 leaves 0xF551: the upper bits 0x3D give 0xD83D, the low ten bits 0x151 give 0xDD51.
  c -= 0x10000;
  out += static_cast<wchar_t>(0xD800 + (c >> 10));
  out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one character at `i` and advances past it. A broken sequence gives
// U+FFFD and skips only its longest valid-looking start (the "maximal
// subpart"), so the byte after it is decoded afresh.
char32_t next_utf8(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(text[i++]);
  if (lead < 0x80) return lead;
  std::size_t length = 0;
  char32_t c = 0;
  // Bounds for the next continuation byte; a lead byte can narrow them only for the first one, and
  // the loop then widens them again.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // The lead byte is already consumed, so the caller's loop advances even on a stray byte.
    return kReplacement;
  }
  for (std::size_t k = 0; k < length; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto byte = static_cast<std::uint8_t>(text[i]);
    // The rejected byte is not consumed: E5 B1 78 gives one U+FFFD, then "x".
    if (byte < low || byte > high) return kReplacement;
    low = 0x80;
    high = 0xBF;
    c = (c << 6) | (byte & 0x3F);
    ++i;
  }
  return c;
}

}  // namespace

std::wstring to_utf16(std::string_view utf8) {
  std::wstring out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) append_utf16(out, next_utf8(utf8, i));
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i]));
    if (is_high_surrogate(unit) && i + 1 < utf16.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i + 1]));
      if (is_low_surrogate(next)) {
        // D83D DD51 gives 0x10000 + 0xF400 + 0x151 = 0x1F551. The extra increment skips the low
        // half.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, is_high_surrogate(unit) || is_low_surrogate(unit) ? kReplacement : unit);
  }
  return out;
}

std::wstring cut_utf16(std::wstring_view text, std::size_t max_units) {
  if (text.size() <= max_units) return std::wstring(text);
  // The text is longer than the limit here, so text[end] exists. With 126 letters, a pair and a
  // limit of 127, the cut moves back to 126.
  std::size_t end = max_units;
  // The unit after the cut is the second half of a pair: drop its first half too.
  if (end > 0 && is_high_surrogate(static_cast<std::uint16_t>(text[end - 1])) &&
      is_low_surrogate(static_cast<std::uint16_t>(text[end]))) {
    --end;
  }
  return std::wstring(text.substr(0, end));
}

}  // namespace tallyden::platform
