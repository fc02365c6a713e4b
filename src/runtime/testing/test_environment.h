// Helpers for tests on every platform: a throw-away folder, and environment
// variables and the time zone set for one scope. Test code only: this library
// is never linked into the program.
//
//   TempFolder root("tallyden-storage-");
//   ScopedEnvironment data("XDG_DATA_HOME", "/data/u");
//   ScopedTimeZone utc(kUtcZone);
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tallyden::testing {

// A new empty folder under the system's temporary folder, removed with all its
// content when this object goes away.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "tallyden-test-");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable until the end of
// the scope, then restores what was there. Values are UTF-8.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The variable's value, UTF-8; empty when unset.
[[nodiscard]] std::optional<std::string> environmentVariable(const std::string& name);
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

// UTC in a TZ form that both C libraries read.
inline constexpr const char* kUtcZone = "UTC0";

// Sets TZ for the life of the guard (and makes the C library read it), then
// restores the previous zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Makes the C library read TZ again.
void rereadTimeZone();

// Whether the C library understands named zones ("Europe/Berlin") in TZ. The
// Windows C runtime reads only "EST5EDT" forms with US rules; tests of other
// zones' calendars skip there.
[[nodiscard]] bool namedTimeZonesWork();

// The C library's locale (LC_ALL) set to one that writes decimals with a
// comma, German where there is one, for the life of the guard; then "C"
// again. active() is false when no such locale could be set (the test skips).
// Where none is installed but the system can build one (localedef and its
// sources), it is built once into a private folder named by LOCPATH.
class ScopedCommaDecimalLocale {
 public:
  ScopedCommaDecimalLocale();
  ~ScopedCommaDecimalLocale();
  ScopedCommaDecimalLocale(const ScopedCommaDecimalLocale&) = delete;
  ScopedCommaDecimalLocale& operator=(const ScopedCommaDecimalLocale&) = delete;
  [[nodiscard]] bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Builds the German UTF-8 locale into `folder` (for LOCPATH) with localedef;
// false where that is not possible.
[[nodiscard]] bool buildGermanLocale(const std::filesystem::path& folder);

// The permission bits of a file where the platform has them (empty on Windows,
// where the profile folder's access rules apply instead).
[[nodiscard]] std::optional<unsigned> posixModeOf(const std::filesystem::path& path);

}  // namespace tallyden::testing
