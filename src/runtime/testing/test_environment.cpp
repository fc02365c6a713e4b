/*
 * Scoped helpers that change process-wide state for a test and undo it on destruction: a temporary
 * folder, an environment variable, the time zone and a locale with a decimal comma. Environment
 * and locale belong to the whole process, so overlapping scopes for the same setting must end in
 * reverse order.
 */
#include "runtime/testing/test_environment.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tallyden::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path candidate =
        base / (prefix + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    // Returns false without an error when the folder already exists, so a name clash leads to
    // another try and a folder made by someone else is never adopted.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

// Reads through name_ because the parameter has been moved from; name_ must therefore be declared
// before saved_.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(environmentVariable(name_)) {
  setEnvironmentVariable(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  setEnvironmentVariable(name_, saved_);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) : saved_(environmentVariable("TZ")) {
  setEnvironmentVariable("TZ", zone);
  // The C library keeps the zone it has already read, so changing TZ needs this step, here and
  // when restoring.
  rereadTimeZone();
}

ScopedTimeZone::~ScopedTimeZone() {
  setEnvironmentVariable("TZ", saved_);
  rereadTimeZone();
}

namespace {

bool setCommaLocale() {
  // POSIX names, then the Windows C runtime's.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "es_ES.UTF-8",
                           "German_Germany.1252", "de-DE"}) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    const std::lconv* numbers = std::localeconv();
    // An accepted name is not enough: the separator is checked too, and a locale without the comma
    // is passed over. On success the locale stays set.
    if (numbers != nullptr && std::strcmp(numbers->decimal_point, ",") == 0) return true;
  }
  std::setlocale(LC_ALL, "C");
  return false;
}

}  // namespace

bool buildGermanLocale(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  if (fs::exists(folder / "de_DE.UTF-8" / "LC_NUMERIC")) return true;
  // A fixed command; where there is no localedef (or no shell that reads
  // this one) it fails and the caller does without.
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + folder.string() + "/de_DE.UTF-8' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;  // NOLINT(cert-env33-c): fixed test command
}

ScopedCommaDecimalLocale::ScopedCommaDecimalLocale() {
  active_ = setCommaLocale();
  if (active_) return;
  // Built once per run of the test program, kept for its later tests.
  static const std::optional<fs::path> built = []() -> std::optional<fs::path> {
    const fs::path folder = fs::temp_directory_path() / "tallyden-test-locales";
    if (!buildGermanLocale(folder)) return std::nullopt;
    return folder;
  }();
  if (!built) return;
  setEnvironmentVariable("LOCPATH", built->string());
  // Searches again now that LOCPATH names the built folder. If this fails too, active_ stays false
  // and the object exists without a comma locale.
  active_ = setCommaLocale();
}

ScopedCommaDecimalLocale::~ScopedCommaDecimalLocale() {
  std::setlocale(LC_ALL, "C");
}

}  // namespace tallyden::testing
