// Tallyden: builds the platform, the host and the front-end core (service
// client, sign-in session, stores, tracker controller, chimes, login item and
// updater), then runs the event loop until Quit.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "app/wiring.h"
#include "build_config.h"
#include "config/identity.h"
#include "config/launch_at_login_sync.h"
#include "config/login_item.h"
#include "config/update_check.h"
#include "config/updater.h"
#include "config/updater_linux.h"
#include "feedback/chime.h"
#include "host/host.h"
#include "host/system_queries.h"
#include "platform/linux/linux_platform.h"
#include "runtime/glib_loop.h"
#include "runtime/local_storage.h"
#include "runtime/soup_transport.h"
#include "service/auth_store.h"
#include "service/service_client.h"
#include "service/service_config.h"
#include "service/tracking.h"
#include "tracker/controller.h"
#include "tracker/preference_stores.h"
#include "tracker/tracking_api.h"
#if TALLYDEN_TEST_HOOKS
#include "app/test_control.h"
#endif

namespace {

int fatal(const std::string& what) {
  std::cerr << "tallyden: fatal: " << what << '\n';
  return 1;
}

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The service this build talks to. A build without a publishable key (a
// development build against the local service) takes it from the
// environment; test builds may also point at another local service.
tallyden::ServiceConfig service_config() {
  std::string url = tallyden::build::kServiceUrl;
  if (tallyden::build::kTestHooks && !from_environment("TALLYDEN_SERVICE_URL").empty()) {
    url = from_environment("TALLYDEN_SERVICE_URL");
  }
  std::string key = tallyden::build::kPublishableKey;
  if (key.empty()) key = from_environment("TALLYDEN_PUBLISHABLE_KEY");
  if (key.empty()) {
    throw std::invalid_argument(
        "this build has no publishable key; set TALLYDEN_PUBLISHABLE_KEY (./run.sh does)");
  }
  return tallyden::ServiceConfig::make(url, key);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallyden;
  std::string error;
  auto platform = platform::LinuxPlatform::create(argc, argv, error);
  if (!platform) return fatal(error);

  ServiceConfig config;
  try {
    config = service_config();
  } catch (const std::exception& e) {
    return fatal(std::string("service configuration: ") + e.what());
  }

  GlibLoop loop;
  SoupTransport transport(loop);

  // What the program keeps on the machine: the session and the preferences.
  const auto profile = defaultProfileFolder();
  LocalStorage storage(profile);
  ThemeStore theme(storage);
  PreferencesStore preferences(storage);
  IdleStore idle(storage);

  ServiceClient client(config, loop, transport, storage, profile);
  AuthStore auth(client);
  ServiceSignIn sign_in(auth);
  TrackingService tracking(client);
  MixingChimePlayer chimes;

  // Launch at login and self-update.
  const auto executable = running_executable_path();
  XdgLoginItem login_item(build::kProductName, build::kIdentifier, launch_path(executable),
                          XdgLoginItem::default_folder());
  app::LoginItemBackend login_backend(login_item);
  LinuxTarballInstaller installer(executable, &start_and_exit);
  // One updater for the delayed check below and the page's updater commands:
  // a handle from either names the same pending update.
  Updater updater(transport, default_updater_config(), installer);

  std::unique_ptr<TrackerController> controller;
  std::unique_ptr<app::ControllerCore> core;
  std::unique_ptr<host::Host> host;
  std::unique_ptr<app::RouterDesktopHost> desktop;

  // The host and the controller know each other only through interfaces; the
  // controller needs the host's router, the host needs the controller's core.
  struct LateCore final : host::FrontEndCore {
    host::FrontEndCore* inner = nullptr;
    host::ViewSink* sink = nullptr;
    void attach(host::ViewSink& s) override {
      sink = &s;
      if (inner != nullptr) inner->attach(s);
    }
    Task<std::optional<nlohmann::json>> on_action(std::string name, nlohmann::json args) override {
      return inner->on_action(std::move(name), std::move(args));
    }
  } late_core;

  host = std::make_unique<host::Host>(*platform, loop, late_core, login_backend, updater);
  desktop = std::make_unique<app::RouterDesktopHost>(host->router());
  controller = std::make_unique<TrackerController>(TrackerController::Deps{
      .loop = loop,
      .api = tracking,
      .auth = sign_in,
      .theme = theme,
      .preferences = preferences,
      .idle = idle,
      .host = desktop.get(),
      .chimes = &chimes,
      .webAppUrl = build::kWebAppUrl,
  });
  core = std::make_unique<app::ControllerCore>(*controller);
  late_core.inner = core.get();

  if (!platform->create_window(config::kPanelWindow, host->page_hooks(), error)) {
    return fatal("cannot create the panel window: " + error);
  }
  if (auto failure = host->start()) return fatal(*failure);
  // The bridge registered itself as the sink when the host was built; the
  // controller's states flow to it from here on.
  if (late_core.sink != nullptr) core->attach(*late_core.sink);

  // The session refresh and the controller follow the panel's visibility.
  if (platform::Window* panel = platform->windows().find(std::string(config::kPanelLabel))) {
    panel->on_visibility_changed([&](bool visible) {
      client.setVisible(visible);
      controller->setPanelVisible(visible);
    });
    panel->on_focus_changed([&](bool focused) {
      if (focused) controller->onFocus();
    });
  }

  controller->mount();
  LaunchAtLoginSync login_sync(loop, preferences, login_item,
                               [&platform] { return host::is_translocated(platform->system()); });
  UpdateCheck update_check(loop, updater);
  login_sync.start();
  update_check.start();

#if TALLYDEN_TEST_HOOKS
  app::start_test_control(*platform);
#endif
  const int status = platform->run();
  update_check.stop();
  login_sync.stop();
  return status;
}
