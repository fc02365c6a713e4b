/*
 * Names a profile by hashing its canonical path, so relative and dotted spellings of one folder
 * give the same key.
 */
#include "platform/single_instance.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "runtime/utf16.h"

namespace tallyden::platform {

std::string single_instance_key(const std::filesystem::path& profile) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::weakly_canonical(profile, error);
  // When resolving fails, the path is hashed as given.
  if (error) absolute = profile;
  // FNV-1a, 64 bits: a short fixed-length name for any path.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : path_utf8(absolute)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  // Sixteen hex digits and the NUL; zero padding keeps the length fixed.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("tallyden-") + text;
}

}  // namespace tallyden::platform
