/*
 * Reaches the process environment, the time zone state and file modes through direct C library and
 * POSIX calls, and keeps no copy between calls.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "runtime/testing/test_environment.h"

namespace tallyden::testing {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

void rereadTimeZone() {
  ::tzset();
}

std::optional<unsigned> posixModeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Masks off the file type and keeps the permission, set-id and sticky bits: a regular file's
  // 0100600 becomes 0600.
  return static_cast<unsigned>(info.st_mode) & 07777U;
}

bool namedTimeZonesWork() {
  return true;
}

}  // namespace tallyden::testing
