/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Towards UTF-16, nextFromUtf8 decodes
 * and checks a sequence and toUtf16 writes it as one or two units; the other way, fromUtf16 joins
 * surrogate pairs and appendUtf8 writes one to four bytes. The functions for char16_t and wchar_t
 * are thin wrappers over the same templates, so both follow the same rules. The path functions do
 * not use this decoder: they only copy bytes between char and char8_t strings.
 */
#include "runtime/utf16.h"

#include <cstdint>

namespace tallyden {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The next code point of `text` from `i`, moving `i` past it.
char32_t nextFromUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  const std::uint8_t lead = byte(i++);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF, so these fall
  // to the last branch together with stray continuation bytes, and just that one byte is consumed.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 1, code = lead & 0x1FU, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 2, code = lead & 0x0FU, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 3, code = lead & 0x07U, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < length; ++k) {
    // The byte that breaks the sequence is not consumed, so it is decoded afresh as a lead: C3 41
    // gives U+FFFD and then "A".
    if (i >= text.size() || (byte(i) & 0xC0U) != 0x80) return kReplacement;
    code = (code << 6) | (byte(i++) & 0x3FU);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < minimum || code > 0x10FFFF || surrogate) return kReplacement;
  return code;
}

template <typename Char>
std::basic_string<Char> toUtf16(std::string_view text) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t code = nextFromUtf8(text, i);
    if (code >= 0x10000) {
      // For U+1F3B5 the rest is 0xF3B5: its upper bits, 0x3C, give D83C and its low ten, 0x3B5,
      // give DFB5.
      const char32_t rest = code - 0x10000;
      out += static_cast<Char>(0xD800 + (rest >> 10));
      out += static_cast<Char>(0xDC00 + (rest & 0x3FFU));
    } else {
      out += static_cast<Char>(code);
    }
  }
  return out;
}

void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

template <typename Char>
std::string fromUtf16(std::basic_string_view<Char> text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Narrowed to 16 bits first, because wchar_t may be wider or signed on some platforms; each
    // element counts as one UTF-16 unit.
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const auto low = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // The low half is already used. A high half without one falls through and is replaced
        // alone, so the unit after it is still read.
        ++i;
        continue;
      }
    }
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    appendUtf8(out, surrogate ? kReplacement : unit);
  }
  return out;
}

}  // namespace

std::u16string utf16_from_utf8(std::string_view text) {
  return toUtf16<char16_t>(text);
}

std::string utf8_from_utf16(std::u16string_view text) {
  return fromUtf16(text);
}

std::wstring wide_from_utf8(std::string_view text) {
  static_assert(sizeof(wchar_t) >= 2);
  return toUtf16<wchar_t>(text);
}

std::string utf8_from_wide(std::wstring_view text) {
  return fromUtf16(text);
}

std::u16string_view cut_utf16(std::u16string_view text, std::size_t units) {
  if (text.size() <= units) return text;
  std::size_t end = units;
  // Never end between the two halves of a pair.
  if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
  return text.substr(0, end);
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return {std::u8string(text.begin(), text.end())};
}

}  // namespace tallyden
