/*
 * Walks the headers in order and returns a copy of the first value whose name matches, or nullopt.
 */
#include "runtime/http.h"

#include <algorithm>
#include <cctype>

namespace tallyden {

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  const auto same = [name](const std::string& candidate) {
    return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(),
                      [](char a, char b) {
                        // tolower is undefined for negative values other than EOF, which a plain
                        // char can hold.
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                      });
  };
  for (const auto& [key, value] : headers) {
    if (same(key)) return value;
  }
  return std::nullopt;
}

}  // namespace tallyden
