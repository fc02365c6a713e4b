#include "runtime/record_protection.h"

namespace tallyden {

// Records stay as they are: the storage keeps them in owner-only files.

std::string protect_record(std::string_view plain) {
  return std::string(plain);
}

std::optional<std::string> unprotect_record(std::string_view stored) {
  return std::string(stored);
}

bool record_needs_protection(std::string_view /*stored*/) {
  return false;
}

}  // namespace tallyden
