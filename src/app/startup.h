// Start-up shared by the two entry points (main.cpp on Linux,
// main_windows.cpp on Windows): each builds what belongs to its platform
// (the platform, the event loop, the HTTP transport, the login item and the
// installer step) and hands it here; this builds the host and the front-end
// core (service client, sign-in session, stores, tracker controller, chimes,
// launch-at-login sync and the update check) and runs the loop.
//
//   app::PlatformParts parts{.platform = *platform, .loop = loop, ...};
//   std::string error;
//   const std::optional<int> status = app::run_program(parts, error);
//   if (!status) return fatal(error);
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/login_item.h"
#include "config/updater.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "runtime/http.h"
#include "runtime/loop.h"

namespace tallyden::app {

struct PlatformParts {
  platform::Platform& platform;
  Loop& loop;
  // The service's requests (kServiceTimeouts).
  HttpTransport& transport;
  // The updater's manifest and download (kDownloadTimeouts): only a stall
  // ends them, never the length of a download on a slow line.
  HttpTransport& download_transport;
  tallyden::LoginItem& login_item;
  UpdateInstaller& installer;
  // Creates the panel window from its definition with the host's hooks.
  std::function<bool(platform::PageHooks hooks, std::string& error)> create_panel;
  // Runs the event loop until the program is asked to end; its exit code.
  std::function<int()> run;
  // This copy's claim on its profile: later starts ask it to show the panel.
  platform::SingleInstance* single_instance = nullptr;
  // Called once everything is up, just before the loop runs (test hooks).
  std::function<void()> on_started{};
};

// Runs the program on `parts`: the exit code, or nothing when start-up
// failed, with the reason in `error`.
[[nodiscard]] std::optional<int> run_program(const PlatformParts& parts, std::string& error);

}  // namespace tallyden::app
