// The launch-at-login and self-update components as the host's modules see
// them. Their real implementations come later; until then the stand-ins
// answer every call with a clear "not supported yet" error.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace tallyden::config {

// A value or an error text.
template <typename T>
using Outcome = std::variant<T, std::string>;

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Outcome<bool> is_enabled() = 0;
  virtual Outcome<std::monostate> enable() = 0;
  virtual Outcome<std::monostate> disable() = 0;
};

// What an update check found: the newer version, or nothing.
struct UpdateInfo {
  std::string version{};
  std::string notes{};
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual Outcome<std::optional<UpdateInfo>> check() = 0;
  virtual Outcome<std::monostate> download() = 0;
  virtual Outcome<std::monostate> install() = 0;
  virtual Outcome<std::monostate> download_and_install() = 0;
};

class UnsupportedLoginItem final : public LoginItem {
 public:
  Outcome<bool> is_enabled() override { return std::string(kText); }
  Outcome<std::monostate> enable() override { return std::string(kText); }
  Outcome<std::monostate> disable() override { return std::string(kText); }

 private:
  static constexpr const char* kText = "launch at login is not supported on this platform yet";
};

class UnsupportedUpdater final : public Updater {
 public:
  Outcome<std::optional<UpdateInfo>> check() override { return std::string(kText); }
  Outcome<std::monostate> download() override { return std::string(kText); }
  Outcome<std::monostate> install() override { return std::string(kText); }
  Outcome<std::monostate> download_and_install() override { return std::string(kText); }

 private:
  static constexpr const char* kText = "updates are not supported on this platform yet";
};

}  // namespace tallyden::config
