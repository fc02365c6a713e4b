// The launch-at-login and self-update components as the host's modules see
// them. The login item answers at once; the updater works over the network
// and answers asynchronously. The Unsupported stand-ins answer every call with
// a clear "not supported" error, for platforms without the component and for
// tests of the layers above.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "runtime/task.h"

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

// What a successful update check hands to the page: the pending update's
// handle, the running and the offered version, and the manifest.
struct UpdateRecord {
  int rid = 0;  // names the pending update in download, install, download_and_install
  std::string current_version{};
  std::string version{};
  std::optional<std::string> date{};
  std::optional<std::string> body{};
  nlohmann::json raw_json{};

  // {"rid", "currentVersion", "version", "date", "body", "rawJson"}; an
  // absent date or body is null.
  [[nodiscard]] nlohmann::json to_json() const {
    return {{"rid", rid},
            {"currentVersion", current_version},
            {"version", version},
            {"date", date ? nlohmann::json(*date) : nlohmann::json(nullptr)},
            {"body", body ? nlohmann::json(*body) : nlohmann::json(nullptr)},
            {"rawJson", raw_json}};
  }
};

// The self-updater. Every operation fails by throwing (std::exception, what()
// is the text the page receives).
class Updater {
 public:
  virtual ~Updater() = default;
  // The record of a newer published version, or nullopt when there is none.
  virtual Task<std::optional<UpdateRecord>> check() = 0;
  // Fetches and verifies the update `rid` of an earlier check, keeping it for
  // install.
  virtual Task<void> download(int rid) = 0;
  // Installs the update `rid` that download fetched; on success the program
  // ends.
  virtual Task<void> install(int rid) = 0;
  // download then install.
  virtual Task<void> download_and_install(int rid) = 0;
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
  static constexpr const char* kText = "updates are not supported on this platform yet";

  Task<std::optional<UpdateRecord>> check() override {
    co_await fail();
    co_return std::nullopt;
  }
  Task<void> download(int /*rid*/) override { return fail(); }
  Task<void> install(int /*rid*/) override { return fail(); }
  Task<void> download_and_install(int /*rid*/) override { return fail(); }

 private:
  static Task<void> fail() {
    throw std::runtime_error(kText);
    co_return;
  }
};

}  // namespace tallyden::config
