#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): _wgetenv, _wputenv_s
#include <time.h>    // NOLINT(modernize-deprecated-headers): _tzset

#include "runtime/testing/test_environment.h"
#include "runtime/utf16.h"

namespace tallyden::testing {

std::optional<std::string> environmentVariable(const std::string& name) {
  const wchar_t* value = _wgetenv(wide_from_utf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_from_wide(value);
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  // An empty value removes the variable in the C runtime's own table.
  _wputenv_s(wide_from_utf8(name).c_str(), value ? wide_from_utf8(*value).c_str() : L"");
}

void rereadTimeZone() {
  _tzset();
}

std::optional<unsigned> posixModeOf(const std::filesystem::path& /*path*/) {
  return std::nullopt;
}

bool namedTimeZonesWork() {
  return false;
}

}  // namespace tallyden::testing
