#include "runtime/testing/test_environment.h"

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
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(environmentVariable(name_)) {
  setEnvironmentVariable(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  setEnvironmentVariable(name_, saved_);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) : saved_(environmentVariable("TZ")) {
  setEnvironmentVariable("TZ", zone);
  rereadTimeZone();
}

ScopedTimeZone::~ScopedTimeZone() {
  setEnvironmentVariable("TZ", saved_);
  rereadTimeZone();
}

}  // namespace tallyden::testing
